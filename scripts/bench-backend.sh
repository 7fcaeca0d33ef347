#!/usr/bin/env bash
# The Release app, its window focused, against fakes on 127.0.0.1 of every streaming venue and
# service (bench/load_fakes.py) whose prices and books move: 30 s idle, then the load (a minute unless
# told) with each view held open in turn: CPU and resident memory of the app and each web view
# process, the web view's CPU per view split by thread, the memory slope after warm-up, the first
# live price on screen after the first frame, each view's click-to-paint time and the delay of
# events from the back end's emit to the page's listeners (median and 99th percentile).
#   scripts/bench-backend.sh [seconds] [--minutes M] [--idle SECONDS] [--constant] [--samples FILE.csv] [--log FILE]
#                            [--views V1,V2,...]
set -uo pipefail
cd "$(dirname "$0")/.."
exec scripts/with-display.sh /usr/bin/python3 bench/load_run.py build/release/vorlan-terminal "$@"
