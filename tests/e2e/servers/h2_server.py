"""A scripted HTTP/2 server over TLS for the end-to-end tests: it selects h2
by ALPN, reads the client's preface and frames, and then does what the test's
script says, frame by frame, including what a well-behaved server never does
(resetting the stream, going away before the answer, frames of the wrong
size). Every frame the client sent is kept in `frames` for the test to read.

    def script(conn):
        conn.read_request()
        conn.respond(200, [("content-type", "application/json")], b"{}")

    with H2Server(script, cert, key) as server:
        ...  # the client publishes to https://127.0.0.1:{server.port}/

Header blocks are written by hand: `block()` makes literal fields without
indexing and no Huffman coding; tests that need other representations pass
their own bytes.
"""

import socket
import ssl
import struct
import threading

from servers.listener import Listener
from servers.tls_ca import server_context

__all__ = ["H2Server", "H2Connection", "block", "integer", "DATA", "HEADERS", "PRIORITY", "RST_STREAM",
           "SETTINGS", "PUSH_PROMISE", "PING", "GOAWAY", "WINDOW_UPDATE", "CONTINUATION", "END_STREAM",
           "END_HEADERS", "ACK", "PADDED"]

DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = range(10)
END_STREAM = ACK = 0x1
END_HEADERS = 0x4
PADDED = 0x8

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
INITIAL_WINDOW_SIZE = 0x4


def integer(value, prefix_bits, first=0):
    """An HPACK integer with an N-bit prefix; `first` holds the bits above it."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def _string(text):
    data = text.encode() if isinstance(text, str) else text
    return integer(len(data), 7) + data


def block(status, fields=()):
    """A header block: :status by the static table's name, then each field
    as a literal without indexing with a literal name."""
    out = integer(8, 4) + _string(str(status))
    for name, value in fields:
        out += b"\x00" + _string(name) + _string(value)
    return out


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


class H2Connection:
    """One accepted connection, as the script sees it."""

    def __init__(self, sock, server):
        self.sock = sock
        self.server = server
        self.buffer = b""
        self.peer_window = 65535        # what the client lets us send on stream 1
        self.peer_connection_window = 65535
        self.granted = 65535            # what we let the client send on stream 1
        self.granted_connection = 65535
        self.settings_applied = False

    # Bytes and frames.
    def _recv_exact(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("the client closed the connection")
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send(self, kind, flags=0, stream=0, payload=b""):
        self.sock.sendall(frame(kind, flags, stream, payload))

    def grant(self, size):
        """Lets the client send `size` more bytes on stream 1."""
        self.granted += size
        self.granted_connection += size
        self.send(WINDOW_UPDATE, 0, 1, struct.pack(">I", size))
        self.send(WINDOW_UPDATE, 0, 0, struct.pack(">I", size))

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_frame(self):
        """The client's next frame as (type, flags, stream, payload); SETTINGS
        are acknowledged and window updates counted on the way."""
        head = self._recv_exact(9)
        length = int.from_bytes(head[:3], "big")
        kind, flags = head[3], head[4]
        stream = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
        payload = self._recv_exact(length)
        record = (kind, flags, stream, payload)
        self.server.frames.append(record)
        if kind == DATA:
            self.granted -= length
            self.granted_connection -= length
            if min(self.granted, self.granted_connection) < 0:
                raise ValueError("the client sent more DATA than the flow-control windows allow")
        if kind == SETTINGS and flags & ACK:
            # From here on the client counts its stream window from the
            # initial size this server announced.
            announced = dict(self.server.settings).get(INITIAL_WINDOW_SIZE)
            if announced is not None and not self.settings_applied:
                self.granted += announced - 65535
                self.settings_applied = True
        elif kind == SETTINGS and not flags & ACK:
            for i in range(0, len(payload), 6):
                key, value = struct.unpack(">HI", payload[i:i + 6])
                if key == INITIAL_WINDOW_SIZE:
                    self.peer_window += value - self.server.client_initial_window
                    self.server.client_initial_window = value
            self.send(SETTINGS, ACK)
        elif kind == WINDOW_UPDATE:
            increment = int.from_bytes(payload, "big") & 0x7FFFFFFF
            if stream == 0:
                self.peer_connection_window += increment
            else:
                self.peer_window += increment
        return record

    def read_preface(self):
        preface = self._recv_exact(len(PREFACE))
        if preface != PREFACE:
            raise ValueError(f"not the HTTP/2 preface: {preface!r}")

    def read_request(self, on_data=None):
        """Reads frames up to the end of the client's stream 1; returns the
        request body. `on_data(conn, payload)` runs for each DATA frame."""
        body = b""
        while True:
            kind, flags, stream, payload = self.read_frame()
            if kind == DATA and stream == 1:
                body += payload
                if on_data:
                    on_data(self, payload)
            if kind in (HEADERS, DATA) and stream == 1 and flags & END_STREAM:
                return body

    def read_until(self, kind, flags=None):
        """Reads frames until one of `kind` (with `flags` set, when given)."""
        while True:
            record = self.read_frame()
            if record[0] == kind and (flags is None or record[1] & flags == flags):
                return record

    def send_data(self, body, end_stream=True, chunk=16384):
        """Sends `body` on stream 1 within the client's windows, reading its
        WINDOW_UPDATE frames when a window is used up."""
        if not body:
            self.send(DATA, END_STREAM if end_stream else 0, 1)
            return
        offset = 0
        while offset < len(body):
            room = min(chunk, self.peer_window, self.peer_connection_window, len(body) - offset)
            if room <= 0:
                self.read_frame()
                continue
            piece = body[offset:offset + room]
            offset += room
            self.peer_window -= room
            self.peer_connection_window -= room
            self.send(DATA, END_STREAM if offset == len(body) and end_stream else 0, 1, piece)

    def respond(self, status, fields=(), body=b""):
        self.send(HEADERS, END_HEADERS | (0 if body else END_STREAM), 1, block(status, fields))
        if body:
            self.send_data(body)

    def wait_for_close(self, limit=10):
        """Reads and drops what the client sends until it closes the
        connection (or `limit` seconds pass): a script that has said its
        last word ends when the client has drawn its conclusion."""
        self.sock.settimeout(limit)
        try:
            while self.sock.recv(65536):
                pass
        except OSError:
            pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class H2Server(Listener):
    """Serves each connection with `script(conn)` after the preface and the
    server's own SETTINGS (`settings`: a list of (id, value))."""

    def __init__(self, script, cert, key, settings=(), host="127.0.0.1"):
        super().__init__(host)
        self.script = script
        self.settings = settings
        self.context = server_context(cert, key, alpn=("h2",))
        self.frames = []
        self.client_initial_window = 65535
        self.errors = []
        self.done = threading.Event()

    def _serve(self, conn):
        try:
            sock = self.context.wrap_socket(conn, server_side=True)
            self._track(sock)
            if sock.selected_alpn_protocol() != "h2":
                raise ValueError(f"ALPN selected {sock.selected_alpn_protocol()!r}")
            h2 = H2Connection(sock, self)
            h2.read_preface()
            h2.send(SETTINGS, 0, 0, b"".join(struct.pack(">HI", k, v) for k, v in self.settings))
            self.script(h2)
        except (OSError, EOFError, ssl.SSLError, ValueError) as err:
            self.errors.append(err)
        finally:
            self.done.set()

    def received(self, kind, stream=None):
        """The frames of one type the client sent (on `stream`, when given)."""
        return [f for f in self.frames if f[0] == kind and (stream is None or f[2] == stream)]
