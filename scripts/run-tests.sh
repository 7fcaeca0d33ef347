#!/usr/bin/env bash
# Runs every test suite and ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
# Each part's wall time, for keeping CI short on a small machine.
lap_start=$SECONDS
lap() {
  echo "took: $1 $((SECONDS - lap_start)) s"
  lap_start=$SECONDS
}

# C++ suites (sanitizer build): one ctest test per suite, each writing its tests' results as
# GoogleTest JSON; the tests are counted from those, a suite that died without one as one failure.
results=build/test/test-results
rm -rf "$results"
mkdir -p "$results"
log=$(mktemp)
ctest --preset test -j "$(nproc)" 2>&1 | tee "$log"
suites=$(sed -nE 's/.*tests passed, [0-9]+ tests failed out of ([0-9]+).*/\1/p' "$log" | tail -1)
if [ -z "$suites" ]; then
  echo "ctest did not report a result"
  failed=$((failed + 1))
else
  # The failed suites, listed after "The following tests FAILED:".
  counts=$(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - (.+) \([^()]+\)$/\1/p' |
    python3 scripts/count-gtest.py "$results" "$suites" || echo "0 1")
  passed=$((passed + ${counts% *}))
  failed=$((failed + ${counts#* }))
  echo "C++ tests: ${counts% *} passed, ${counts#* } failed"
fi
rm -f "$log"

lap 'C++ tests'

# The shipped bots' own tests (Python's unittest, against loopback fakes).
bots_log=$(mktemp)
python3 tests/bots/python/run.py >"$bots_log" 2>&1
cat "$bots_log"
line=$(tail -1 "$bots_log")
rm -f "$bots_log"
if [[ "$line" =~ ^bots:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  echo "${line:-bots: no result}"
  failed=$((failed + 1))
fi

lap 'bot tests'

# The reconnect soak, short: every venue against misbehaving fakes for two minutes (sanitizer build).
# It runs beside the fuzz targets, which leave it one core.
mkdir -p build/artifacts
soak_log=build/artifacts/soak.txt
./build/test/vorlan_soak --seconds 120 --min-reconnects 300 --samples build/artifacts/soak-memory.csv >"$soak_log" 2>&1 &
soak_pid=$!

# Every parser of outside input under libFuzzer, briefly (the same build's fuzz targets): the soak's
# two minutes, shared by the targets (up to four at once, leaving the soak a core while it runs),
# at least 2 s each.
fuzz_log=build/artifacts/fuzz.txt
fuzz_jobs=$(nproc)
[ "$fuzz_jobs" -gt 4 ] && fuzz_jobs=4
beside_jobs=$fuzz_jobs
[ "$fuzz_jobs" -ge "$(nproc)" ] && [ "$fuzz_jobs" -gt 1 ] && beside_jobs=$((fuzz_jobs - 1))
fuzz_targets=$(find fuzz -maxdepth 1 -name '*_fuzz.cpp' | wc -l)
fuzz_seconds=$((120 * beside_jobs / (fuzz_targets > 0 ? fuzz_targets : 1)))
[ "$fuzz_seconds" -lt 2 ] && fuzz_seconds=2
echo "fuzzing $fuzz_targets targets for $fuzz_seconds s each, $beside_jobs at once beside the soak, $fuzz_jobs after it"
FUZZ_JOBS=$fuzz_jobs FUZZ_BESIDE=$soak_pid bash scripts/fuzz.sh "$fuzz_seconds" >"$fuzz_log" 2>&1
cat "$fuzz_log"
line=$(tail -1 "$fuzz_log")
if [[ "$line" =~ ^fuzz:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  echo "${line:-fuzz: no result}"
  failed=$((failed + 1))
fi

wait "$soak_pid"
soak_status=$?
cat "$soak_log"
if [ "$soak_status" -eq 0 ] && [ "$(tail -1 "$soak_log")" = "soak: ok" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

lap 'soak and fuzz'

# The page's unit tests.
report=$(mktemp)
(cd web && npx vitest run --reporter=default --reporter=json --outputFile="$report")
counts=$(node -e 'const r=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites||0))' "$report" 2>/dev/null || echo "0 1")
passed=$((passed + ${counts% *}))
failed=$((failed + ${counts#* }))
rm -f "$report"

lap 'vitest'

# The page's imports run one way (app/ → features/ → components/, lib/): the rule's own tests,
# then the rule over web/src, counted as one test.
imports_log=$(mktemp)
node --test scripts/page-imports.test.mjs >"$imports_log" 2>&1
rule_passed=$(sed -nE 's/^# pass ([0-9]+)$/\1/p' "$imports_log")
rule_failed=$(sed -nE 's/^# fail ([0-9]+)$/\1/p' "$imports_log")
if [ -z "$rule_passed" ] || [ -z "$rule_failed" ]; then
  cat "$imports_log"
  rule_passed=0
  rule_failed=1
elif [ "$rule_failed" -ne 0 ]; then
  cat "$imports_log"
fi
passed=$((passed + rule_passed))
failed=$((failed + rule_failed))
rm -f "$imports_log"
if node scripts/page-imports.mjs; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

lap 'page imports'

# The built page in headless Chromium, in preview mode.
browser_log=$(mktemp)
VORLAN_E2E_DIST=$PWD/build/test/dist bash scripts/page-browser-tests.sh >"$browser_log" 2>&1
cat "$browser_log"
line=$(tail -1 "$browser_log")
rm -f "$browser_log"
if [[ "$line" =~ ^browser:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
else
  echo "${line:-browser tests: no result}"
  failed=$((failed + 1))
fi

lap 'browser'

# The real window under Xvfb, then the shell's WebKit tests on the same display.
line=$(bash scripts/smoke-test.sh build/test/vorlan-terminal | tail -1)
if [ "$line" = "smoke: ok" ]; then
  echo "$line"
  shell_passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\./\1/p' build/artifacts/smoke-report.txt | tail -1)
  passed=$((passed + 1 + ${shell_passed:-0}))
else
  echo "${line:-smoke: FAILED}"
  failed=$((failed + 1))
fi

lap 'smoke'

# How much of the build the compiler cache answered (the counters of build/test alone).
if [ -s build/test/ccache-stats.log ] && command -v ccache >/dev/null; then
  CCACHE_STATSLOG=build/test/ccache-stats.log ccache --show-log-stats |
    sed -nE "s|^ *Hits: *([0-9]+) */ *([0-9]+) *\(([0-9.]+) *%\).*|ccache (build/test): \1 of \2 compilations from the cache (\3%)|p" | head -1
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
