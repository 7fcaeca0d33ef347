#!/usr/bin/env bash
# The Release app fed by fake venues on 127.0.0.1 for a minute: CPU and resident memory.
#   scripts/bench-backend.sh [seconds]
set -uo pipefail
cd "$(dirname "$0")/.."
exec scripts/with-display.sh /usr/bin/python3 bench/load_run.py build/release/vorlan-terminal "${1:-60}"
