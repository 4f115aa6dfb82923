#!/usr/bin/env bash
# One https publish round trip, timed from process start to exit: the tool,
# the floor client (bench/floor_client.c, the same exchange in a minimal C
# program over OpenSSL) and the curl command line, all three posting the
# same request (same body, same headers) to the same local TLS server with
# the same test CA, run in turns round by round so that all see the same
# machine state. Two trust set-ups: the test CA as one file (SSL_CERT_FILE,
# curl --cacert) and in a hashed directory (SSL_CERT_DIR, curl --capath).
# Prints each client's median, minimum and maximum, the ratios of medians
# tool / floor and tool / curl, the first beside its target (printed, not
# checked), and each client's peak memory.
# Usage: bench/https_roundtrip.sh [binary] [runs]
#        (defaults: build/bin/orvanta-trigger, 30 runs; at least 20)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin/orvanta-trigger}
runs=${2:-30}
[[ -x $bin ]] || { echo "no binary at $bin; build first" >&2; exit 1; }
command -v curl >/dev/null || { echo "the curl command is needed (Debian package: curl)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "the openssl command is needed (Debian package: openssl)" >&2; exit 1; }
command -v cc >/dev/null || { echo "a C compiler is needed for the floor client" >&2; exit 1; }
(( runs >= 20 )) || { echo "use at least 20 runs" >&2; exit 1; }
[[ -f tests/e2e/servers/http_server.py ]] || { echo "tests/e2e/servers/http_server.py is missing" >&2; exit 1; }

exec python3 - "$bin" "$runs" <<'PY'
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.getcwd(), "bench"))
import roundtrip  # noqa: E402
from servers.tls_ca import TestCA, server_context  # noqa: E402  (path set by roundtrip)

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
    helpers = roundtrip.build_helpers(tmp)
    server = roundtrip.start_server(ssl_context=server_context(cert, key))
    print(f"https publish round trip, {runs} runs each in turns, local TLS server")
    try:
        # (label, trust settings for the tool and the floor, trust options for curl)
        scenarios = [
            ("test CA as one file: SSL_CERT_FILE / --cacert",
             {"SSL_CERT_FILE": ca.ca_file}, ["--cacert", ca.ca_file]),
            ("test CA in a hashed directory: SSL_CERT_DIR / --capath",
             {"SSL_CERT_DIR": ca_dir}, ["--capath", ca_dir]),
        ]
        for label, trust_env, trust_args in scenarios:
            env = {"PATH": "/usr/bin:/bin", "AGENT_SERVICE_TOKEN": token, **trust_env}
            print(f"{label}:")
            publish = roundtrip.Publish(server, binary, helpers["floor"], helpers["peak_rss"],
                                        manifest_path, env, tmp, trust_args)
            times = publish.interleaved(runs)
            roundtrip.report(times, {roundtrip.FLOOR: 1.2, roundtrip.CURL: None})
            publish.peak_memory()
            publish.close()
    finally:
        server.stop()
PY
