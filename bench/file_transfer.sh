#!/bin/sh
# File-transfer benchmark (not a test): bench/file_transfer.sh [BUILD_DIR] [RUNS]
# Runs itself again in new user, network, PID and mount namespaces, with a
# scratch HOME, and prints the figures as one JSON line. Chromium gathers no
# ICE candidates when loopback is the only interface, so its two peer
# connections of the anchor could never meet: the namespace gets one address
# on a veth pair and a default route, which every peer uses; the traffic
# between two sockets on that local address still goes through loopback.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-3}
if [ -z "${VELMAR_BENCH_INSIDE:-}" ]; then
    VELMAR_BENCH_INSIDE=1 exec unshare -rn --pid --fork --kill-child --mount-proc "$0" "$build" "$runs"
fi
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.9.0.1/24 dev v0
ip link set v0 up
ip link set v1 up
ip route add default via 10.9.0.2 dev v0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" TMPDIR="$work"
mkdir -p "$HOME"
# The offered file: 64 MiB of incompressible bytes.
head -c 67108864 /dev/urandom >"$work/offered.bin"
node "$here/file_transfer.js" "$build/bench/file_transfer_agent" "$work/offered.bin" "$runs"
