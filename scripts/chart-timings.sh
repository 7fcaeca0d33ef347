#!/usr/bin/env bash
# The chart view's timings on the preview page in headless Chromium: the time from opening the
# view to the first drawn candles, and the redraw after a toggle and a pan step with every overlay
# on, each as wall time and as the renderer main thread's own CPU time (steadier on a busy machine).
#
#   scripts/chart-timings.sh        (prints the "chart: ..." lines)
set -uo pipefail
cd "$(dirname "$0")/../web"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! VORLAN_DIST_DIR="$tmp/dist" npx vite build --logLevel warn >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log"
  echo "the page did not build"
  exit 1
fi
VORLAN_E2E_DIST="$tmp/dist" npx vitest run --config e2e/vitest.config.ts chart.e2e.ts -t 'chart view timings' \
  >"$tmp/run.log" 2>&1
status=$?
sed 's/\x1b\[[0-9;]*m//g' "$tmp/run.log" | grep -E '^chart: ' || { cat "$tmp/run.log"; exit 1; }
exit $status
