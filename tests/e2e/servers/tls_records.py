"""A TLS 1.2 server on loopback that writes its records itself after the
handshake, so that a test can send what no TLS library sends on request:
alerts of any level and kind, a HelloRequest, close_notify with the
connection kept open, a close without close_notify, bytes after either.

Python's ssl module does the handshake (over memory buffers) and reads the
client's request; the server's keys come from the key log that the ssl
module writes (the master secret) and the two hellos' random values. After
the handshake every byte the server sends is a record encrypted here with
AES-128-GCM (RFC 5288), the one cipher the server offers, so that the
records' sequence numbers stay the server's own.

    script = [data(b"HTTP/1.1 201 Created\\r\\n\\r\\n{}"), close_notify(), hang()]
    with RecordServer(cert, key, script) as server:
        ... https://127.0.0.1:<server.port>/ ...

Each step is a tuple; the script runs once the whole request head (and a
body announced by Content-Length) has arrived. A step `raw(bytes)` sends
bytes as they are, before or instead of the handshake when the script
begins with `before_handshake()`.
"""

import hashlib
import hmac
import os
import ssl
import struct
import tempfile
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

try:
    from servers.listener import Listener
except ModuleNotFoundError:  # run as a script from its own folder
    from listener import Listener

__all__ = ["RecordServer", "data", "alert", "close_notify", "hello_request", "tcp_close", "hang", "pause",
           "raw", "before_handshake", "WARNING", "FATAL"]

WARNING, FATAL = 1, 2
_ALERT, _HANDSHAKE, _APPLICATION_DATA = 21, 22, 23


def data(payload):
    """Application data, in records of at most 16 KiB."""
    return ("data", payload)


def alert(level, description):
    return ("alert", bytes([level, description]))


def close_notify():
    return alert(WARNING, 0)


def hello_request():
    """The server's request to negotiate again (RFC 5246, 7.4.1.1)."""
    return ("handshake", b"\x00\x00\x00\x00")


def tcp_close():
    """Closes the connection without close_notify."""
    return ("close", None)


def hang():
    """Sends nothing more and keeps the connection open until the server stops."""
    return ("hang", None)


def pause(seconds):
    return ("pause", seconds)


def raw(payload):
    """Bytes as they are, unencrypted."""
    return ("raw", payload)


def before_handshake():
    """As the first step: the script runs in answer to the client's hello,
    with no TLS from the server at all."""
    return ("before", None)


def _prf(secret, label, seed, size):
    """The TLS 1.2 PRF with SHA-256 (RFC 5246, 5)."""
    out, a = b"", label + seed
    while len(out) < size:
        a = hmac.new(secret, a, hashlib.sha256).digest()
        out += hmac.new(secret, a + label + seed, hashlib.sha256).digest()
    return out[:size]


class _Writer:
    """The server's side of the record layer after its Finished (sequence 0)."""

    def __init__(self, master, client_random, server_random):
        block = _prf(master, b"key expansion", server_random + client_random, 40)
        self._aead = AESGCM(block[16:32])
        self._salt = block[36:40]
        self._sequence = 1

    def record(self, kind, plaintext):
        seq = struct.pack(">Q", self._sequence)
        self._sequence += 1
        aad = seq + bytes([kind]) + b"\x03\x03" + struct.pack(">H", len(plaintext))
        sealed = seq + self._aead.encrypt(self._salt + seq, plaintext, aad)
        return bytes([kind]) + b"\x03\x03" + struct.pack(">H", len(sealed)) + sealed


class RecordServer(Listener):
    """Serves `script` on every connection, with the certificate chain
    `cert` and its key, offering the ALPN protocols `alpn`. `requests`
    holds the bytes of each request head received."""

    def __init__(self, cert, key, script, alpn=("http/1.1",)):
        super().__init__()
        self.script = list(script)
        self.requests = []
        self._keylog_dir = tempfile.mkdtemp(prefix="orvanta-keylog-")
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.minimum_version = self._context.maximum_version = ssl.TLSVersion.TLSv1_2
        self._context.set_ciphers("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256")
        self._context.load_cert_chain(cert, key)
        self._context.keylog_filename = os.path.join(self._keylog_dir, "keys")
        if alpn:
            self._context.set_alpn_protocols(list(alpn))

    def stop(self):
        super().stop()
        for name in os.listdir(self._keylog_dir):
            os.unlink(os.path.join(self._keylog_dir, name))
        os.rmdir(self._keylog_dir)

    def _serve(self, conn):
        try:
            conn.settimeout(10)
            script = list(self.script)
            if script and script[0][0] == "before":
                self._run_raw(conn, script[1:])
                return
            writer, tls, incoming = self._handshake(conn)
            self._read_request(conn, tls, incoming)
            self._run(conn, writer, script)
        except (OSError, ssl.SSLError, ValueError):
            pass

    def _handshake(self, conn):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self._context.wrap_bio(incoming, outgoing, server_side=True)
        received, sent = b"", b""
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pass
            pending = outgoing.read()
            sent += pending
            conn.sendall(pending)
            piece = conn.recv(65536)
            if not piece:
                raise OSError("closed in the handshake")
            received += piece
            incoming.write(piece)
        pending = outgoing.read()
        sent += pending
        conn.sendall(pending)
        # The client's and the server's random values follow each hello's
        # record header (5), handshake header (4) and version (2).
        client_random, server_random = received[11:43], sent[11:43]
        return _Writer(self._master(client_random), client_random, server_random), tls, incoming

    def _master(self, client_random):
        wanted = "CLIENT_RANDOM " + client_random.hex()
        for _ in range(100):
            with open(self._context.keylog_filename) as f:
                for line in f:
                    if line.startswith(wanted):
                        return bytes.fromhex(line.split()[2])
            time.sleep(0.01)
        raise ValueError("no key logged for the connection")

    def _read_request(self, conn, tls, incoming):
        request = b""
        while b"\r\n\r\n" not in request or len(request) < self._request_size(request):
            try:
                request += tls.read(65536)
                continue
            except ssl.SSLWantReadError:
                pass
            piece = conn.recv(65536)
            if not piece:
                raise OSError("closed before the request")
            incoming.write(piece)
        self.requests.append(request)

    @staticmethod
    def _request_size(request):
        head, _, _ = request.partition(b"\r\n\r\n")
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                return len(head) + 4 + int(value.strip())
        return len(head) + 4

    def _run(self, conn, writer, script):
        for kind, value in script:
            if kind == "data":
                for at in range(0, len(value), 16384):
                    conn.sendall(writer.record(_APPLICATION_DATA, value[at:at + 16384]))
            elif kind == "alert":
                conn.sendall(writer.record(_ALERT, value))
            elif kind == "handshake":
                conn.sendall(writer.record(_HANDSHAKE, value))
            elif not self._common_step(conn, kind, value):
                return
        self._hang(conn)

    def _run_raw(self, conn, script):
        conn.recv(65536)  # the client's hello
        for kind, value in script:
            if not self._common_step(conn, kind, value):
                return
        self._hang(conn)

    def _common_step(self, conn, kind, value):
        """Runs a step every script has; False when the connection is done."""
        if kind == "raw":
            conn.sendall(value)
        elif kind == "pause":
            time.sleep(value)
        elif kind == "close":
            conn.close()
            return False
        elif kind == "hang":
            self._hang(conn)
            return False
        return True

    def _hang(self, conn):
        # Until the client closes or the server stops (which shuts the socket down).
        conn.settimeout(None)
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
