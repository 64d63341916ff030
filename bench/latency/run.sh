#!/bin/sh
# Screen-to-display latency of the video stream at 1280x720 and 1920x1080
# (or the sizes in VELMAR_LATENCY_SIZES), with the rest of the screen still
# and moving. Usage: run.sh [BUILD_DIR [--console] [BENCH_ARGS...]] (default
# build/; --console: the agent streams to "velmar --operator" on the stand-in
# server's page instead of the session harness to headless Chromium; --detail
# adds a line per change). Needs the agent or the session harness built and
# the end-to-end test tools installed (scripts/install-deps.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
operator="--harness $build/tests/e2e/session_harness"
if [ "${1:-}" = --console ]; then
    shift
    operator="--console $build/velmar"
fi
for size in ${VELMAR_LATENCY_SIZES:-1280x720 1920x1080}; do
    for rest in still moving; do
        flag=
        [ "$rest" = moving ] && flag=--moving
        VELMAR_E2E_SCREEN=${size}x24 "$here/../../tests/e2e/sandbox.sh" \
            ../../bench/latency/latency_bench.py $operator $flag "$@"
    done
done
