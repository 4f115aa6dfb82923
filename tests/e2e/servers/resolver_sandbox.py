"""Runs one command in a sandbox of its own name resolution: started as
the first process of a new mount namespace (unshare -m), it puts an empty
hosts file and a resolv.conf that names a DNS stub of its own over the
system's ones (bind mounts that only this namespace sees), starts that stub
on a loopback address of its own choosing (127.x.y.z, port 53) and an HTTP
server on 127.0.0.1 and ::1 that answers every request with 201 and
CREATED, and then runs the command. Nothing outside the namespace is asked
or changed. (A network namespace would not do: under wine the sockets are
made by the wine server, which runs outside it.)

    unshare -m python3 resolver_sandbox.py MODE JSON

MODE: what the stub does with every query: "silent" (never answers),
"servfail" or "nxdomain". JSON: {"args": [...], "executable": ...,
"env": {...}, "cwd": ...}; "{port}" in an argument becomes the HTTP
server's port. The command's standard output and error and its exit status
are passed on."""

import json
import os
import random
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


def stub_socket():
    """A UDP socket at port 53 of a loopback address that no other sandbox
    holds, and that address."""
    while True:
        address = f"127.{random.randrange(100, 250)}.{random.randrange(1, 250)}.{random.randrange(1, 250)}"
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((address, 53))
            return sock, address
        except OSError:
            sock.close()


def http_listeners():
    """Listeners on 127.0.0.1 and ::1 at one port."""
    while True:
        first = socket.create_server(("127.0.0.1", 0))
        port = first.getsockname()[1]
        try:
            second = socket.create_server(("::1", port), family=socket.AF_INET6)
            return port, [first, second]
        except OSError:
            first.close()


def main():
    mode, launch = sys.argv[1], json.loads(sys.argv[2])
    dns, stub_address = stub_socket()
    work = tempfile.mkdtemp(prefix="orvanta-resolver-")
    files = {"/etc/hosts": "", "/etc/resolv.conf": f"nameserver {stub_address}\noptions timeout:1 attempts:1\n"}
    for target, content in files.items():
        own = os.path.join(work, os.path.basename(target))
        with open(own, "w", encoding="ascii") as f:
            f.write(content)
        subprocess.run(["mount", "--bind", own, target], check=True)
    threading.Thread(target=stub, args=(dns, mode), daemon=True).start()
    port, listeners = http_listeners()
    for listener in listeners:
        threading.Thread(target=http_server, args=(listener,), daemon=True).start()
    args = [a.replace("{port}", str(port)) for a in launch["args"]]
    proc = subprocess.run(args, executable=launch.get("executable"), env=launch["env"], cwd=launch.get("cwd"),
                          stdin=subprocess.DEVNULL, capture_output=True)
    sys.stdout.buffer.write(proc.stdout)
    sys.stderr.buffer.write(proc.stderr)
    sys.exit(proc.returncode)


if __name__ == "__main__":
    main()
