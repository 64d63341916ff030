#!/bin/sh
# Screen-to-display latency of the video stream at 1280x720 and 1920x1080,
# with the rest of the screen still and moving. Usage: run.sh [BUILD_DIR
# [BENCH_ARGS...]] (default build/; --detail adds a line per change). Needs
# the session harness built and the end-to-end test tools installed
# (scripts/install-deps.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
[ $# -gt 0 ] && shift
harness=$build/tests/e2e/session_harness
for size in 1280x720 1920x1080; do
    for rest in still moving; do
        flag=
        [ "$rest" = moving ] && flag=--moving
        VELMAR_E2E_SCREEN=${size}x24 "$here/../../tests/e2e/sandbox.sh" \
            ../../bench/latency/latency_bench.py --harness "$harness" $flag "$@"
    done
done
