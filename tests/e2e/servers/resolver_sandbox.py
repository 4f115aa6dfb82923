"""Runs one command in a sandbox of its own name resolution: started as
the first process of a new mount and network namespace (unshare -mn), it
brings up the namespace's loopback, puts an empty hosts file and a
resolv.conf that names a loopback DNS stub over the system's ones (bind
mounts that only this namespace sees), starts that stub and an HTTP server
that answers every request with 201 and CREATED, and then runs the command.
Nothing outside the namespace is asked or changed.

    unshare -mn python3 resolver_sandbox.py MODE JSON

MODE: what the stub does with every query: "silent" (never answers),
"servfail" or "nxdomain". JSON: {"args": [...], "executable": ...,
"env": {...}, "cwd": ...}; "{port}" in an argument becomes the HTTP
server's port. The command's standard output and error and its exit status
are passed on."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from publish_support import CREATED  # noqa: E402

RCODES = {"servfail": 2, "nxdomain": 3}


def stub(sock, mode):
    while True:
        query, peer = sock.recvfrom(4096)
        if mode == "silent" or len(query) < 12:
            continue
        ident, flags = struct.unpack(">HH", query[:4])
        # The question echoed, no answer: QR, the query's RD, RA, the code.
        answer_flags = 0x8000 | (flags & 0x0100) | 0x0080 | RCODES[mode]
        sock.sendto(struct.pack(">HHHHHH", ident, answer_flags, 1, 0, 0, 0) + query[12:], peer)


def http_server(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


def answer(conn):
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
        conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                     % len(CREATED) + CREATED)


def main():
    mode, spec = sys.argv[1], json.loads(sys.argv[2])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="orvanta-resolver-")
    files = {"/etc/hosts": "", "/etc/resolv.conf": "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"}
    for target, content in files.items():
        own = os.path.join(work, os.path.basename(target))
        with open(own, "w", encoding="ascii") as f:
            f.write(content)
        subprocess.run(["mount", "--bind", own, target], check=True)
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind(("127.0.0.1", 53))
    threading.Thread(target=stub, args=(dns, mode), daemon=True).start()
    port = None
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host, port or 0))
        listener.listen(16)
        port = listener.getsockname()[1]
        threading.Thread(target=http_server, args=(listener,), daemon=True).start()
    args = [a.replace("{port}", str(port)) for a in spec["args"]]
    proc = subprocess.run(args, executable=spec.get("executable"), env=spec["env"], cwd=spec.get("cwd"),
                          stdin=subprocess.DEVNULL, capture_output=True)
    sys.stdout.buffer.write(proc.stdout)
    sys.stderr.buffer.write(proc.stderr)
    sys.exit(proc.returncode)


if __name__ == "__main__":
    main()
