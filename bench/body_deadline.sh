#!/usr/bin/env bash
# How well the time limit holds while a hostile body is read, and what a
# large body costs in memory. A loopback server answers with
#   bomb:    201, Content-Encoding gzip, ~1 MiB that expands to 1 GiB of zeros
#   bomb4:   the same, ~4 MiB that expand to 4 GiB (in case 1 GiB decodes
#            within the limit on a fast machine)
#   endless: 201, a plain body of zeros that never ends (closed by the client)
#   stall:   201 and one byte of body, then nothing: the floor (process start,
#            the transport's timer, exit) that holds no body at all
# Prints, for each, the time past the deadline (wall clock of the run minus
# --timeout) over a few runs, then the peak resident memory of a run that
# reads the whole bomb (--timeout 0).
# Usage: bench/body_deadline.sh [runs]   (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
bin=${ORVANTA_TRIGGER_BIN:-build/bin/orvanta-trigger}
[ -x "$bin" ] || { echo "bench: $bin not found; build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (Debian package: time)" >&2; exit 1; }

work=$(mktemp -d)
cat >"$work/server.py" <<'PY'
import socket, struct, threading, zlib

def bomb(gib):
    # One gzip member of `gib` GiB of zeros. A piece of deflate data ended by a
    # full flush stands on its own, so the piece for 16 MiB is repeated
    # instead of compressing the whole GiB.
    block = bytes(16 << 20)
    packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    piece = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(64 * gib):
        crc = zlib.crc32(block, crc)
    return (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff" + piece * (64 * gib) + b"\x03\x00"
            + struct.pack("<II", crc, (64 * gib * len(block)) & 0xFFFFFFFF))

BOMBS = {b"/bomb/": bomb(1), b"/bomb4/": bomb(4)}

def serve(conn):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            more = conn.recv(65536)
            if not more:
                return
            data += more
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            more = conn.recv(65536)
            if not more:
                return
            body += more
        target = head.split(b" ")[1]
        try:
            bomb = next((b for prefix, b in BOMBS.items() if target.startswith(prefix)), None)
            if target.startswith(b"/stall/"):
                conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n{")
                conn.recv(1)
            elif bomb is not None:
                conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Encoding: gzip\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(bomb) + bomb)
                conn.shutdown(socket.SHUT_WR)
                conn.recv(1)
            else:
                conn.sendall(b"HTTP/1.1 201 Created\r\nConnection: close\r\n\r\n")
                zeros = bytes(1 << 20)
                while True:
                    conn.sendall(zeros)
        except OSError:
            pass

listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
python3 "$work/server.py" >"$work/port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/port")
[ -n "$port" ] || { echo "bench: the server did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"

printf '{"service_name":"bench","methods_of_invocation":["webhook"]}' >"$work/manifest.json"
export AGENT_SERVICE_TOKEN=bench-token

python3 - "$runs" "$bin" "$work/manifest.json" "$base" "$work/rss" <<'PY'
import collections, statistics, subprocess, sys, time
runs, bin_, manifest, base, rss_file = int(sys.argv[1]), *sys.argv[2:]
for kind, timeout in [("stall", 2.0), ("bomb", 2.0), ("bomb4", 2.0), ("endless", 3.0)]:
    argv = ["/usr/bin/time", "-f", "%M", "-o", rss_file, bin_, "publish", "--manifest", manifest,
            "--base-url", f"{base}/{kind}", "--timeout", f"{timeout}s"]
    over, rss, outcomes = [], [], collections.Counter()
    for _ in range(runs):
        started = time.perf_counter()
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        over.append(time.perf_counter() - started - timeout)
        with open(rss_file) as f:
            rss.append(int(f.read().split()[-1]))
        outcomes[(proc.returncode, proc.stderr.decode(errors="replace").strip())] += 1
    print(f"{kind:8} --timeout {timeout:.0f}s: past the deadline median {statistics.median(over) * 1000:5.0f} ms"
          f"  min {min(over) * 1000:5.0f} ms  max {max(over) * 1000:5.0f} ms;"
          f" peak RSS median {statistics.median(rss) // 1024} MiB ({runs} runs)")
    for (status, stderr), count in outcomes.items():
        print(f"         {count} x exit {status}: {stderr[:110]}")
PY

/usr/bin/time -v -o "$work/time.txt" "$bin" publish --manifest "$work/manifest.json" \
  --base-url "$base/bomb" --timeout 0 >/dev/null 2>"$work/stderr" || true
rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")
elapsed=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
printf 'bomb     --timeout 0 (read whole, 1 GiB): peak resident set size %s KiB, elapsed %s; %s\n' \
  "$rss" "$elapsed" "$(head -c 120 "$work/stderr")"
