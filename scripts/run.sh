#!/usr/bin/env bash
# Installs what is needed, builds, and starts the agent (arguments are passed
# on). Without "--server URL" it first starts the stand-in signaling server on
# loopback on a free port, points the agent at it and prints the operator
# page's address; the server is stopped when the agent ends. The agent gets
# VL_URL set to that server too, so that the console its window starts
# ("Operatör girişi") opens the stand-in's operator page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

for arg in "$@"; do
  case "$arg" in
    # An explicit server, the console or the measurement: the agent alone.
    --server | --operator | --keyhook | --bench) exec build/velmar "$@" ;;
  esac
done

server_log=build/signaling_server.log
/usr/bin/python3 -u tools/signaling_server.py --host 127.0.0.1 --port 0 >"$server_log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

address=
for _ in $(seq 200); do
  address=$(sed -n 's/^LISTENING \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$server_log" | head -n 1)
  [ -n "$address" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$address" ]; then
  echo "The stand-in signaling server did not start:" >&2
  cat "$server_log" >&2
  exit 1
fi

echo "Stand-in signaling server: ws://$address/ws (its log: $server_log)"
echo "Operator page: http://$address/ (in the console: the window's \"Operatör girişi\")"
status=0
VL_URL="http://$address" build/velmar --server "ws://$address/ws" "$@" || status=$?
exit "$status"
