#!/usr/bin/env bash
# One https publish round trip, timed from process start to exit, side by
# side with the curl command line posting the same request (same body, same
# headers) to the same local TLS server with the same test CA. The runs
# alternate between the two clients so that both see the same machine state.
# Prints the median, minimum and maximum of each and the ratio of medians
# (orvanta-trigger / curl).
# Usage: bench/https_roundtrip.sh [binary] [runs]
#        (defaults: build/bin/orvanta-trigger, 30 runs; at least 20)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin/orvanta-trigger}
runs=${2:-30}
[[ -x $bin ]] || { echo "no binary at $bin; build first" >&2; exit 1; }
command -v curl >/dev/null || { echo "the curl command is needed (Debian package: curl)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "the openssl command is needed (Debian package: openssl)" >&2; exit 1; }
(( runs >= 20 )) || { echo "use at least 20 runs" >&2; exit 1; }
[[ -f tests/e2e/servers/http_server.py ]] || { echo "tests/e2e/servers/http_server.py is missing" >&2; exit 1; }

exec python3 - "$bin" "$runs" <<'PY'
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.getcwd(), "tests", "e2e"))
from servers.http_server import ScriptedServer, accept_reply  # noqa: E402
from servers.tls_ca import TestCA, server_context  # noqa: E402



class NoDelayServer(ScriptedServer):
    """The scripted server with Nagle's algorithm off: its response would
    otherwise wait for the client's delayed ACK (40 ms on Linux), a delay of
    the test server that would hide the clients' own cost."""

    def _serve(self, conn, index):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return super()._serve(conn, index)


binary, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
token = "bench-token-not-a-secret"
manifest = b'{"service_name":"mail-incoming","methods_of_invocation":["webhook","polling"]}'

with TestCA() as ca, tempfile.TemporaryDirectory(prefix="orvanta-bench-") as tmp:
    cert, key = ca.issue("server", ["IP:127.0.0.1", "DNS:localhost"])
    manifest_path = os.path.join(tmp, "orvanta-trigger.json")
    with open(manifest_path, "wb") as f:
        f.write(manifest)
    # The test CA also as a hashed certificate directory, the form in which
    # a system keeps its trust store (/etc/ssl/certs).
    ca_dir = os.path.join(tmp, "certs")
    os.mkdir(ca_dir)
    with open(ca.ca_file, "rb") as src, open(os.path.join(ca_dir, "test-ca.pem"), "wb") as dst:
        dst.write(src.read())
    subprocess.run(["openssl", "rehash", ca_dir], check=True)
    server = NoDelayServer(accept_reply, ssl_context=server_context(cert, key)).start()
    results = []
    try:
        base = server.url("/api/v1")
        # (label, trust settings for the tool, trust options for curl)
        scenarios = [
            ("test CA as one file: SSL_CERT_FILE / --cacert",
             {"SSL_CERT_FILE": ca.ca_file}, ["--cacert", ca.ca_file]),
            ("test CA in a hashed directory: SSL_CERT_DIR / --capath",
             {"SSL_CERT_DIR": ca_dir}, ["--capath", ca_dir]),
        ]
        for label, trust_env, trust_args in scenarios:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "AGENT_SERVICE_TOKEN": token}
            env.update(trust_env)
            ours = [binary, "publish", "--manifest", manifest_path, "--base-url", base]
            # curl -q: no .curlrc; the same headers the tool sets, the same body.
            theirs = ["curl", "-q", "-sS", "-o", os.devnull, "--fail", *trust_args,
                      "-H", "Content-Type: application/json", "-H", f"Authorization: Bearer {token}",
                      "-H", f"X-Agent-Service-Token: {token}", "-H", "Accept-Encoding: gzip",
                      "--data-binary", "@" + manifest_path, base + "/triggers"]

            def timed(argv):
                start = time.perf_counter()
                proc = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                elapsed = time.perf_counter() - start
                if proc.returncode != 0:
                    sys.exit(f"{argv[0]} failed: {proc.stderr.decode(errors='replace')}")
                return elapsed

            timed(ours), timed(theirs)  # warm the page cache once for each
            times = {"orvanta-trigger": [], "curl": []}
            for _ in range(runs):
                times["orvanta-trigger"].append(timed(ours))
                times["curl"].append(timed(theirs))
            results.append((label, times))
    finally:
        server.stop()

print(f"https publish round trip, {runs} runs each, local TLS server")
for label, times in results:
    print(f"{label}:")
    for name, values in times.items():
        print(f"  {name:16} median {statistics.median(values) * 1e3:7.2f} ms   "
              f"min {min(values) * 1e3:7.2f} ms   max {max(values) * 1e3:7.2f} ms")
    ratio = statistics.median(times["orvanta-trigger"]) / statistics.median(times["curl"])
    print(f"  ratio of medians (orvanta-trigger / curl): {ratio:.2f}")
PY
