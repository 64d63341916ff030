#!/bin/sh
# Runs one end-to-end driver: sandbox.sh DRIVER.py [ARGS...]. Runs itself again
# inside new user, network, PID and mount namespaces (own /proc): only
# loopback, and every process started here (browsers included) dies with this
# script. Starts Xvfb there and hands over to the Python driver, which gets
# "--work DIR" (a scratch folder, also HOME and TMPDIR) after ARGS.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMAR_E2E_INSIDE:-}" ]; then
    VELMAR_E2E_INSIDE=1 exec unshare -rn --pid --fork --kill-child --mount-proc "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
xvfb=
driver=
cleanup() {
    if [ -n "$driver" ]; then kill "$driver" 2>/dev/null || true; fi
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work" 2>/dev/null || true
}
trap 'cleanup' EXIT
trap 'exit 1' INT TERM HUP
export HOME="$work/home"
export TMPDIR="$work"
mkdir -p "$HOME"
# -noreset: xsetroot is often the only client, and a reset would undo its colour.
Xvfb -displayfd 3 -screen 0 "${VELMAR_E2E_SCREEN:-1280x720x24}" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
script=$1
shift
status=0
/usr/bin/python3 "$here/$script" "$@" --work "$work" &
driver=$!
wait "$driver" || status=$?
driver=
exit "$status"
