#!/usr/bin/env bash
# What the trust store costs an https run: the default (the hashed system
# certificate directory, looked up per certificate) against loading the whole
# system bundle file (SSL_CERT_FILE). Both runs reach a loopback TLS server
# whose test certificate the system does not trust, so both load the store,
# verify, and fail the same way; only the loading differs.
# Usage: bench/trust_store.sh [runs]   (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-40}
scripts/install-deps.sh --bench  # hyperfine
bin=${ORVANTA_TRIGGER_BIN:-build/bin/orvanta-trigger}
bundle=/etc/ssl/certs/ca-certificates.crt
[ -x "$bin" ] || { echo "bench: $bin not found; build first" >&2; exit 1; }
[ -f "$bundle" ] || { echo "bench: $bundle not found" >&2; exit 1; }

work=$(mktemp -d)
cat >"$work/serve.py" <<'PY'
import sys, threading
sys.path.insert(0, "tests/e2e")
from servers.http_server import ScriptedServer
from servers.tls_ca import TestCA, server_context
with TestCA() as ca:
    server = ScriptedServer([], ssl_context=server_context(*ca.issue("server", ["IP:127.0.0.1"]))).start()
    print(server.port, flush=True)
    threading.Event().wait()
PY
python3 "$work/serve.py" >"$work/port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/port")
export AGENT_SERVICE_TOKEN=bench-token
# The default case needs neither variable set.
unset SSL_CERT_FILE SSL_CERT_DIR
cmd="$bin publish --manifest examples/orvanta-trigger.json --base-url https://127.0.0.1:$port/api"

hyperfine -N -i --warmup 5 --runs "$runs" --export-json "$work/times.json" \
  -n "hashed directory (default)" "$cmd" \
  -n "whole bundle (SSL_CERT_FILE)" "env SSL_CERT_FILE=$bundle $cmd"
python3 - "$work/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(f"median hashed directory {r[0]['median'] * 1000:.2f} ms, whole bundle {r[1]['median'] * 1000:.2f} ms, "
      f"difference {(r[1]['median'] - r[0]['median']) * 1000:.2f} ms")
PY
