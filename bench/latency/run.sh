#!/bin/sh
# Screen-to-display latency of the video stream at 1280x720 and 1920x1080
# (or the sizes in VELMAR_LATENCY_SIZES), with the rest of the screen still
# and moving. Usage: run.sh [BUILD_DIR] [MODE] [BENCH_ARGS...] (default
# build/). MODE: none, the session harness streams to headless Chromium;
# --console, the agent through the stand-in server to "velmar --operator" on
# the stand-in's page; --stand-in, the same path to that page in headless
# Chromium. --detail adds a line per change; --without-playout-delay leaves
# the playout-delay extension out of the browser's answer. Needs the agent or
# the session harness built and the end-to-end test tools installed
# (scripts/install-deps.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../../build
case "${1:-}" in
""|-*) ;;
*) build=$1; shift ;;
esac
build=$(cd "$build" && pwd)
case "${1:-}" in
--console) shift; setup="--agent $build/velmar --operator console" ;;
--stand-in) shift; setup="--agent $build/velmar --operator chromium" ;;
*) setup="--harness $build/tests/e2e/session_harness" ;;
esac
for size in ${VELMAR_LATENCY_SIZES:-1280x720 1920x1080}; do
    for rest in still moving; do
        flag=
        [ "$rest" = moving ] && flag=--moving
        VELMAR_E2E_SCREEN=${size}x24 "$here/../../tests/e2e/sandbox.sh" \
            ../../bench/latency/latency_bench.py $setup $flag "$@"
    done
done
