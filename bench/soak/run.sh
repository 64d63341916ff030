#!/bin/sh
# Soak runs of the real agent (not a test; see soak.py for what each does):
#   bench/soak/run.sh sessions|drops|kills [COUNT] [BUILD_DIR]
# Default counts: 200 sessions, 1000 drops, 1000 kills. Runs in a
# loopback-only namespace with its own Xvfb (tests/e2e/sandbox.sh) and ends
# with one "SOAK-RESULT {json}" line on stdout; progress goes to stderr.
# Drops take about 3 s each: the agent reconnects 3 s after every loss.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:?usage: run.sh sessions|drops|kills [COUNT] [BUILD_DIR]}
case $mode in
sessions) count=${2:-200} ;;
drops | kills) count=${2:-1000} ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
build=$(cd "${3:-$here/../../build}" && pwd)
exec nice "$here/../../tests/e2e/sandbox.sh" ../../bench/soak/soak.py "$mode" \
    --agent "$build/velmar" --identity-reader "$build/bench/identity_read" --count "$count"
