#!/usr/bin/env bash
# Publish round trip over http, process start to exit, against a stand-in
# Trigger API on loopback (the scripted server of the end-to-end tests):
# orvanta-trigger, the floor client (bench/floor_client.c, the least a C
# program can do to make the same exchange) and the curl command line, all
# three posting the same body with the same headers, run in turns round by
# round. Prints each one's median, minimum and maximum, the ratios of
# medians tool / floor and tool / curl beside their targets, and each one's
# peak memory (the tool's beside its target; bench/peak_rss.c spawns those
# runs). The targets are printed, not checked.
# Usage: bench/publish_roundtrip.sh [runs]   (default 100)
#        ORVANTA_TRIGGER_BIN picks the binary (default build/bin/orvanta-trigger)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-100}
bin=${ORVANTA_TRIGGER_BIN:-build/bin/orvanta-trigger}
for tool in curl python3 cc; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "bench: $bin not found; build first" >&2; exit 1; }
(( runs >= 1 )) || { echo "bench: runs must be at least 1" >&2; exit 1; }

exec python3 - "$bin" "$runs" <<'PY'
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.getcwd(), "bench"))
import roundtrip  # noqa: E402

binary, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
manifest = os.path.abspath("examples/orvanta-trigger.json")
# A fixed small environment: no proxy settings, nothing else that would
# change a client's choices.
env = {"PATH": "/usr/bin:/bin", "AGENT_SERVICE_TOKEN": "bench-token-not-a-secret"}

with tempfile.TemporaryDirectory(prefix="orvanta-bench-") as work:
    helpers = roundtrip.build_helpers(work)
    server = roundtrip.start_server()
    print(f"http publish round trip, {runs} runs each in turns, local server")
    try:
        publish = roundtrip.Publish(server, binary, helpers["floor_plain"], helpers["peak_rss"],
                                    manifest, env, work)
        results = publish.interleaved(runs)
        roundtrip.report(results, {roundtrip.FLOOR: 1.5, roundtrip.CURL: 0.4})
        publish.peak_memory(limit_mb=4)
        publish.close()
    finally:
        server.stop()
PY
