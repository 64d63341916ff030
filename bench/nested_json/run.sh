#!/bin/sh
# The agent and the JSON readers alone on deeply nested texts (not a test):
#   bench/nested_json/run.sh [BUILD_DIR] [agent_bench.py options...]
# Depths 10,000 and 30,000 and a 10 MB text ("[" x 5 Mi, "]" x 5 Mi). The
# agent runs in a loopback-only namespace with its own Xvfb
# (tests/e2e/sandbox.sh); one "NESTED-RESULT {json}" line per depth, then one
# line per reader and depth from nested_json_parse. Address space capped (the
# agent's at 6 GB, as its threads and libraries reserve 3.4 GB idle; the
# readers' alone at 4 GB), so that a reader that grows without bound fails
# fast instead of taking the machine's memory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
"$here/../../tests/e2e/sandbox.sh" ../../bench/nested_json/agent_bench.py \
    --agent "$build/velmar" --as-limit-mb 6144 "$@"
for depth in 10000 30000 5242880; do
    for reader in velmar nlohmann; do
        (ulimit -v 4194304; "$build/bench/nested_json_parse" "$reader" "$depth") ||
            echo "$reader depth=$depth ended with status $?"
    done
done
