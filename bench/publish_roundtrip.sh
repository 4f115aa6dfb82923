#!/usr/bin/env bash
# Publish round trip, process start to exit, against a stand-in Trigger API on
# loopback: orvanta-trigger side by side with the curl command line posting
# the same body with the same headers to the same server. Prints hyperfine's
# table and the ratio of the medians (tool / curl; below 1 means faster).
# Usage: bench/publish_roundtrip.sh [runs]   (default 50)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-50}
bin=${ORVANTA_TRIGGER_BIN:-build/bin/orvanta-trigger}
manifest=examples/orvanta-trigger.json
for tool in hyperfine curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "bench: $bin not found; build first" >&2; exit 1; }

work=$(mktemp -d)
python3 tests/e2e/servers/http_server.py --accept >"$work/port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/port")
base="http://127.0.0.1:$port/api/v1"

# The body the tool sends: the manifest's compact form.
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(json.dumps({"service_name":m["service_name"].strip(),"methods_of_invocation":[x.strip() for x in m.get("methods_of_invocation") or []]},separators=(",",":"),ensure_ascii=False),end="")' \
  "$manifest" >"$work/body.json"
version=$(sed -n 's/.*project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export AGENT_SERVICE_TOKEN=bench-token

"$bin" publish --manifest "$manifest" --base-url "$base" >/dev/null  # must succeed before timing

hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/times.json" \
  -n orvanta-trigger "$bin publish --manifest $manifest --base-url $base" \
  -n curl "curl -sS -o /dev/null --data-binary @$work/body.json -H 'User-Agent: orvanta-trigger/$version' -H 'Authorization: Bearer bench-token' -H 'Content-Type: application/json' -H 'X-Agent-Service-Token: bench-token' -H 'Accept-Encoding: gzip' -H 'Accept:' $base/triggers"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tool, curl = results["orvanta-trigger"]["median"], results["curl"]["median"]
print(f"median orvanta-trigger {tool * 1000:.2f} ms, curl {curl * 1000:.2f} ms, ratio {tool / curl:.3f}")
PY
