#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own, in a network namespace of its own when one may be
# made (so nothing but 127.0.0.1 exists), and passes on its exit status.
#   scripts/with-display.sh COMMAND [ARGS...]
# In the command's environment: DISPLAY, and VORLAN_NETNS=1 when it runs in its own namespace.
set -uo pipefail

if [ -z "${VORLAN_NETNS:-}" ] && unshare --net true 2>/dev/null; then
  VORLAN_NETNS=1 exec unshare --net -- "$0" "$@"
fi
if [ -n "${VORLAN_NETNS:-}" ] && ! ip link set lo up 2>/dev/null; then
  echo "cannot bring up the loopback interface in the network namespace" >&2
  exit 1
fi

tmp=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3. Without -noreset it resets
# whenever its last client leaves, and a client connecting meanwhile can wait for its setup reply
# forever (seen as a test stuck in XOpenDisplay between two programs on the same display).
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "Xvfb did not start ($(tail -1 "$tmp/xvfb.log"))" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")"
export VORLAN_NETNS=${VORLAN_NETNS:-}
"$@"
