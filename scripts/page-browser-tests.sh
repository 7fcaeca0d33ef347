#!/usr/bin/env bash
# Browser tests of the page: builds it into a temporary folder, serves it on 127.0.0.1 and drives
# headless Chromium against it (web/e2e/). Every request that leaves 127.0.0.1 is refused.
# The last line is "browser: N passed, N failed"; the exit status is non-zero on any failure.
# Arguments go to vitest: `page-browser-tests.sh orderbook` runs only the files whose names hold "orderbook".
set -uo pipefail
cd "$(dirname "$0")/../web"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

finish() {
  echo "browser: $1 passed, $2 failed"
  [ "$2" -eq 0 ]
  exit
}

if [ ! -x "${VORLAN_CHROMIUM:-/usr/bin/chromium-headless-shell}" ]; then
  echo "no Chromium at ${VORLAN_CHROMIUM:-/usr/bin/chromium-headless-shell}"
  finish 0 1
fi

# A page already built from these sources (the test build's) may be given: `VORLAN_E2E_DIST=<dir>`.
dist=${VORLAN_E2E_DIST:-}
if [ -z "$dist" ]; then
  dist=$tmp/dist
  if ! VORLAN_DIST_DIR="$dist" npx vite build --logLevel warn >"$tmp/build.log" 2>&1; then
    cat "$tmp/build.log"
    echo "the page did not build"
    finish 0 1
  fi
elif [ ! -f "$dist/index.html" ]; then
  echo "no built page in $dist"
  finish 0 1
fi

VORLAN_E2E_DIST="$dist" npx vitest run --config e2e/vitest.config.ts "$@" \
  --reporter=default --reporter=json --outputFile="$tmp/report.json"
counts=$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0) + (r.numTotalTests ? 0 : 1));
' "$tmp/report.json" 2>/dev/null || echo "0 1")
finish "${counts% *}" "${counts#* }"
