#!/usr/bin/env bash
# The Release app, its window focused, against fake venues on 127.0.0.1 whose prices and books move:
# 30 s idle, then the load (a minute unless told) with each view held open in turn: CPU and resident
# memory of the app and each web view process, the web view's CPU per view split by thread, and the
# memory slope after warm-up.
#   scripts/bench-backend.sh [seconds] [--minutes M] [--idle SECONDS] [--constant] [--samples FILE.csv]
set -uo pipefail
cd "$(dirname "$0")/.."
exec scripts/with-display.sh /usr/bin/python3 bench/load_run.py build/release/vorlan-terminal "$@"
