#!/usr/bin/env bash
# Peak memory and time of a run against the hostile bodies of
# tests/e2e/test_hostile_body.py (the same servers): an endless body until
# the connection closes, behind Content-Length 2^62, in chunks, behind a
# chunk size of ffffffffffffffff, a 4 GiB gzip bomb, a bomb inside gzip,
# and over HTTP/2 an endless body and the bomb. Prints, per case, the
# seconds the run took, its peak resident memory (ru_maxrss of the child
# on Linux; under wine the largest VmHWM of the program's process, sampled
# from /proc) and the first words of its error.
# Usage: bench/hostile_body.sh [timeout [case...]]
#   timeout: the --timeout given (default: none, the tool's 15 s)
#   ORVANTA_TRIGGER_BIN: the program (default build/bin/orvanta-trigger);
#   ORVANTA_TRIGGER_WINE and ORVANTA_TRIGGER_LAUNCHER as for the e2e tests.
set -euo pipefail
cd "$(dirname "$0")/.."
export ORVANTA_TRIGGER_BIN=${ORVANTA_TRIGGER_BIN:-$PWD/build/bin/orvanta-trigger}
[ -e "$ORVANTA_TRIGGER_BIN" ] || { echo "bench: $ORVANTA_TRIGGER_BIN not found; build first" >&2; exit 1; }
cd tests/e2e
python3 - "$@" <<'PY'
import itertools, os, sys, tempfile
from harness import TOKEN, base_env
from peak_memory import run_measured
from publish_support import MANIFEST
from servers.h2_server import H2Server
from servers.http_server import Hang, raw, gzip_bytes
from servers.tls_ca import TestCA
from test_hostile_body import HostileServer, MIB, endless, gzip_bomb, h2_answer

timeout = sys.argv[1] if len(sys.argv) > 1 else None
chosen = set(sys.argv[2:])
head = b"HTTP/1.1 201 Created\r\n"
bomb = gzip_bomb(4)
http1 = [
    ("until close", raw(head + b"Connection: close\r\n\r\n", endless())),
    ("Content-Length 2^62", raw(head + b"Content-Length: %d\r\n\r\n" % (1 << 62), endless())),
    ("chunks", raw(head + b"Transfer-Encoding: chunked\r\n\r\n", endless(b"100000\r\n" + MIB + b"\r\n"))),
    ("chunk size ffffffffffffffff", raw(head + b"Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
                                        endless())),
    ("gzip bomb", raw(head + b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % (len(bomb) + 100), bomb,
                      Hang())),
    ("gzip bomb in gzip", raw(head + b"Content-Encoding: gzip, gzip\r\nConnection: close\r\n\r\n",
                              gzip_bytes(gzip_bomb(1)), Hang())),
]
h2 = [
    ("HTTP/2 endless", h2_answer([], endless())),
    ("HTTP/2 gzip bomb", h2_answer([("content-encoding", "gzip")], bomb)),
]
work = tempfile.mkdtemp(prefix="orvanta-bench-")
manifest = os.path.join(work, "orvanta-trigger.json")
with open(manifest, "wb") as f:
    f.write(MANIFEST)
extra = ["--timeout", timeout] if timeout else []


def measure(name, base, env):
    args = ["publish", "--manifest", manifest, "--base-url", base] + extra
    result, elapsed, peak = run_measured(args, manifest, env, cwd=work)
    print(f"{name:28} {elapsed:6.2f} s  peak {peak >> 10:5} MiB  exit {result.status}: "
          f"{result.stderr.decode(errors='replace').strip()[:90]}", flush=True)


print(f"{os.environ['ORVANTA_TRIGGER_BIN']}, --timeout {timeout or '(default 15s)'}")
for name, answer in http1:
    if not chosen or name in chosen:
        with HostileServer([answer]) as server:
            measure(name, server.url("/api/v1"), base_env(AGENT_SERVICE_TOKEN=TOKEN))
with TestCA() as ca:
    cert, key = ca.issue("server", ["IP:127.0.0.1"])
    for name, script in h2:
        if not chosen or name in chosen:
            with H2Server(script, cert, key) as server:
                measure(name, f"https://127.0.0.1:{server.port}/api",
                        base_env(AGENT_SERVICE_TOKEN=TOKEN, SSL_CERT_FILE=ca.ca_file))
PY
