#!/usr/bin/env bash
# Publishes the example manifest to a stand-in Trigger API on loopback and
# shows the creation report. Build first: cmake -S . -B build -G Ninja && cmake --build build
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${ORVANTA_TRIGGER_BIN:-build/bin/orvanta-trigger}
if [ ! -x "$bin" ]; then
  echo "demo: $bin not found; build the project first" >&2
  exit 1
fi

# The stand-in server prints its (ephemeral) port on its first line.
port_file=$(mktemp)
python3 tests/e2e/servers/http_server.py --accept >"$port_file" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 100); do
  [ -s "$port_file" ] && break
  sleep 0.05
done
port=$(head -n 1 "$port_file")

echo "\$ orvanta-trigger publish --manifest examples/orvanta-trigger.json --base-url http://127.0.0.1:$port/api/v1"
AGENT_SERVICE_TOKEN=demo-token "$bin" publish --manifest examples/orvanta-trigger.json \
  --base-url "http://127.0.0.1:$port/api/v1"
