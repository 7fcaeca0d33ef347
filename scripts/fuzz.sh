#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while: `bash scripts/fuzz.sh [seconds-per-target]`.
# The targets are part of the test build (build/test). Every target works on its own corpus under
# build/test/fuzz-corpus/<name>/, seeded from fuzz/corpus/<name>/ (the committed seeds are never
# written). Logs: build/test/fuzz-logs/<name>.log; inputs that crash: build/test/fuzz-crashes/.
# FUZZ_RUNS=<n> runs each target for n inputs instead of a time; FUZZ_JOBS=<n> runs n at once (at
# most four; the default is one a core); FUZZ_BESIDE=<pid> leaves one core free while that process
# lives (the soak of `make test`). Exit status 0 only when every target passed.
set -uo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-10}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: bash scripts/fuzz.sh [seconds-per-target]" >&2
  exit 2
fi

build=build/test
if ! cmake --preset test >/dev/null || ! cmake --build --preset test --target vorlan_fuzz_targets >/dev/null; then
  echo "fuzz: build failed" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

mkdir -p "$build/fuzz-logs" "$build/fuzz-crashes" "$build/fuzz-corpus"

# A target's own fuzz/<name>.dict when there is one, else the shared JSON one; none for numbers.
dict_of() {
  if [ -f "fuzz/$1.dict" ]; then
    echo "fuzz/$1.dict"
  elif [ "$1" != decimal ]; then
    echo "fuzz/json.dict"
  fi
}

# The longest input a target is given: libFuzzer's default of 4 KiB never reaches the faults of a
# long text. Feeds, pages and big REST answers get 1 MiB, every other reader 64 KiB.
max_len_of() {
  case "$1" in
    rss | etf_flows | depth | chart_candles | klines | whale_trades | okx_books | hyperliquid_meta | news_cache) echo 1048576 ;;
    *) echo 65536 ;;
  esac
}

names=()
for src in fuzz/*_fuzz.cpp; do
  name="$(basename "$src" _fuzz.cpp)"
  [ -x "$build/${name}_fuzz" ] || { echo "fuzz: $build/${name}_fuzz was not built" >&2; exit 1; }
  names+=("$name")
done

jobs="${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}"
[ "$jobs" -gt 4 ] && jobs=4
[ "$jobs" -lt 1 ] && jobs=1
cores=$(nproc 2>/dev/null || echo 1)
# How many may run now: a core is left to the process we run beside while it lives.
allowed() {
  if [ -n "${FUZZ_BESIDE:-}" ] && [ "$jobs" -ge "$cores" ] && [ "$cores" -gt 1 ] && kill -0 "$FUZZ_BESIDE" 2>/dev/null; then
    echo $((cores - 1))
  else
    echo "$jobs"
  fi
}
# libFuzzer stops once the whole seconds since its start exceed -max_total_time, so N would run
# for N + 1 seconds; 0 would mean no limit.
limit=$((seconds > 1 ? seconds - 1 : 1))

run_one() {
  local name="$1"
  local corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true; fi
  # -len_control=0: libFuzzer's length control would keep the inputs at a few hundred bytes for
  # longer than a run lasts, so the -max_len above would never be reached.
  local args=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "-max_len=$(max_len_of "$name")" -len_control=0
    "-artifact_prefix=$build/fuzz-crashes/$name-")
  if [ -n "${FUZZ_RUNS:-}" ]; then args+=("-runs=$FUZZ_RUNS"); else args+=("-max_total_time=$limit"); fi
  local dict
  dict="$(dict_of "$name")"
  if [ -n "$dict" ]; then args+=("-dict=$dict"); fi
  "$build/${name}_fuzz" "${args[@]}" "$corpus" >"$build/fuzz-logs/$name.log" 2>&1
  echo $? >"$build/fuzz-logs/$name.status"
}

running=0
for name in "${names[@]}"; do
  while [ "$running" -ge "$(allowed)" ]; do
    wait -n
    running=$((running - 1))
  done
  run_one "$name" &
  running=$((running + 1))
done
wait

passed=0
failed=0
for name in "${names[@]}"; do
  log="$build/fuzz-logs/$name.log"
  status="$(cat "$build/fuzz-logs/$name.status" 2>/dev/null || echo 1)"
  runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)"
  if [ "$status" = 0 ] && [ -n "$runs" ]; then
    echo "$name: ok, $runs runs"
    passed=$((passed + 1))
  else
    echo "$name: FAILED (see $log)"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
