#!/usr/bin/env bash
# Whole-app smoke test under Xvfb: the real executable with a fresh home and data folder, its
# warning box dismissed from the keyboard, its window measured, the page's button clicked, one
# command and one event seen on the page, a screenshot kept in build/artifacts/, then the shell's
# WebKit tests (bridge, isolation of other origins' frames, navigation, downloads) on the same display.
#
#   scripts/smoke-test.sh [path/to/vorlan-terminal]   (default: build/test, else build/release)
#
# Runs in a network namespace of its own when it may create one, so nothing but 127.0.0.1 exists.
# Prints one line: "smoke: ok" or the failure.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY_READY:-}" ]; then
  DISPLAY_READY=1 exec scripts/with-display.sh "$0" "$@"
fi

bin=${1:-}
if [ -z "$bin" ]; then
  for candidate in build/test/vorlan-terminal build/release/vorlan-terminal; do
    [ -x "$candidate" ] && bin=$candidate && break
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "smoke: FAILED: no vorlan-terminal binary (build one first)"
  exit 1
fi
artifacts=$PWD/build/artifacts
mkdir -p "$artifacts"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

started=$(date +%s)
if ! out=$(/usr/bin/python3 tests/smoke/smoke.py "$bin" "$artifacts"); then
  line=$(echo "$out" | grep '^smoke: ' | tail -1)
  echo "${line:-smoke: FAILED: the smoke driver stopped without a verdict}"
  exit 1
fi
echo "$out" >"$artifacts/smoke-report.txt"
if [ -n "${VORLAN_NETNS:-}" ]; then
  echo "network: a namespace of its own, loopback only" >>"$artifacts/smoke-report.txt"
else
  echo "network: shared with the machine (no namespace could be made); every endpoint used is on 127.0.0.1" \
    >>"$artifacts/smoke-report.txt"
fi

shell_tests=$(dirname "$bin")/vorlan_shell_tests
# They pass in well under a minute; past this they hang, and CI must not wait for its own limit.
shell_limit=300
if [ -x "$shell_tests" ]; then
  ASAN_OPTIONS=detect_leaks=0 DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" \
    timeout -k 10 "$shell_limit" "$shell_tests" >"$artifacts/shell-tests.log" 2>&1
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    last=$(grep -E '^\[ RUN +\]' "$artifacts/shell-tests.log" | tail -1 | sed 's/^\[ RUN *\] //')
    echo "smoke: FAILED: the shell's WebKit tests did not finish within $shell_limit s and were stopped" \
      "(last started: ${last:-none, still in set-up}; see $artifacts/shell-tests.log)"
    exit 1
  elif [ "$status" -ne 0 ]; then
    echo "smoke: FAILED: the shell's WebKit tests failed (see $artifacts/shell-tests.log)"
    exit 1
  fi
  grep -E '^\[  PASSED  \]' "$artifacts/shell-tests.log" >>"$artifacts/smoke-report.txt"
else
  echo "shell WebKit tests not built beside $bin: skipped" >>"$artifacts/smoke-report.txt"
fi
echo "total $(($(date +%s) - started)) s" >>"$artifacts/smoke-report.txt"
echo "smoke: ok"
