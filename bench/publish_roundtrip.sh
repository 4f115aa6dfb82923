#!/usr/bin/env bash
# Publish round trip, process start to exit, against a stand-in Trigger API on
# loopback: orvanta-trigger side by side with the curl command line posting
# the same body with the same headers to the same server. Prints
# the medians and their ratio (tool / curl; below 1 means faster).
# Usage: bench/publish_roundtrip.sh [runs]   (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-100}
bin=${ORVANTA_TRIGGER_BIN:-build/bin/orvanta-trigger}
manifest=examples/orvanta-trigger.json
for tool in curl python3; do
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

# The two commands run alternately, so that a change of machine load during
# the run weighs on both alike.
python3 - "$runs" "$bin" "$manifest" "$base" "$work/body.json" "$version" <<'PY'
import statistics, subprocess, sys, time
runs, bin_, manifest, base, body, version = int(sys.argv[1]), *sys.argv[2:]
commands = {
    "orvanta-trigger": [bin_, "publish", "--manifest", manifest, "--base-url", base],
    "curl": ["curl", "-sS", "-o", "/dev/null", "--data-binary", "@" + body,
             "-H", "User-Agent: orvanta-trigger/" + version, "-H", "Authorization: Bearer bench-token",
             "-H", "Content-Type: application/json", "-H", "X-Agent-Service-Token: bench-token",
             "-H", "Accept-Encoding: gzip", "-H", "Accept:", base + "/triggers"],
}
times = {name: [] for name in commands}
for round_ in range(runs + 5):  # the first five rounds warm up
    for name, argv in commands.items():
        started = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
        if round_ >= 5:
            times[name].append(time.perf_counter() - started)
for name, values in times.items():
    print(f"{name:16} median {statistics.median(values) * 1000:6.2f} ms   min {min(values) * 1000:6.2f} ms"
          f"   max {max(values) * 1000:6.2f} ms   ({len(values)} runs)")
ratio = statistics.median(times["orvanta-trigger"]) / statistics.median(times["curl"])
print(f"ratio of medians (orvanta-trigger / curl): {ratio:.3f}")
PY
