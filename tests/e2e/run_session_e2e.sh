#!/bin/sh
# One whole-session check: HARNESS PEER(aiortc|chromium) ENDING(bye|vanish).
# Runs itself again inside a new user + network namespace with only loopback,
# starts Xvfb there and hands over to the Python driver.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMAR_E2E_INSIDE:-}" ]; then
    VELMAR_E2E_INSIDE=1 exec unshare -rn "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home"
export TMPDIR="$work"
mkdir -p "$HOME"
# -noreset: xsetroot is often the only client, and a reset would undo its colour.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
export DISPLAY=":$(cat "$work/display")"
/usr/bin/python3 "$here/session_e2e.py" --harness "$1" --peer "$2" --ending "$3" --work "$work"
