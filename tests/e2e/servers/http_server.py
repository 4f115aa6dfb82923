"""A scripted HTTP/1.1 server on loopback for the end-to-end tests.

It records the exact bytes of every request it receives (request line,
headers in order, body) and answers each request from a script, in the
order the requests arrive, whatever connection they come on. A reply can be
anything a test needs: any status, headers and body, a gzip body or a broken
one, a body shorter than announced, headers followed by a stall, no answer
at all, interim 1xx responses before the final one, redirect chains.

In a test:

    with ScriptedServer([reply(201, b'{"id":"a"}')]) as server:
        run([... "--base-url", server.url("/api/v1")])
        server.requests[0].head  # b"POST /api/v1/triggers HTTP/1.1\\r\\n..."

From the command line, `python3 http_server.py --accept` answers every POST
with 201 and the posted manifest with an id; the first line it prints is
the port it listens on.
"""

import argparse
import gzip
import json
import socket
import ssl
import sys
import threading

__all__ = ["ScriptedServer", "Reply", "reply", "raw", "redirect", "gzip_bytes", "Pause", "Hang",
           "Close", "RecordedRequest"]


class Pause:
    """A step of a reply: wait `seconds` before sending the next step (ends
    early when the server stops)."""

    def __init__(self, seconds):
        self.seconds = seconds


class Hang:
    """A step of a reply: send nothing more until the server stops."""


class Close:
    """A step of a reply: close the connection now."""


class Reply:
    """What the server does for one request: steps of bytes to send, pauses,
    a hang or a close. After the last step the connection stays open for the
    next request unless a step closed it."""

    def __init__(self, *steps):
        self.steps = list(steps)

    def then(self, *steps):
        return Reply(*(self.steps + list(steps)))


def head_bytes(status, headers, reason=None):
    reason = reason if reason is not None else REASONS.get(status, "Status")
    lines = [f"HTTP/1.1 {status} {reason}\r\n".encode()]
    for name, value in headers:
        lines.append(name.encode() + b": " + (value if isinstance(value, bytes) else str(value).encode())
                     + b"\r\n")
    return b"".join(lines) + b"\r\n"


def reply(status, body=b"", headers=None, content_length=True, interim=(), reason=None):
    """A whole response. `headers` is a list of (name, value) sent in order,
    after which Content-Length is added unless `content_length` is False (the
    connection is then closed after the body) or the headers name it already.
    `interim` is a list of (status, headers) heads sent first."""
    if isinstance(body, str):
        body = body.encode()
    headers = list(headers or [])
    steps = [head_bytes(code, hdrs) for code, hdrs in interim]
    named = {name.lower() for name, _ in headers}
    if content_length and "content-length" not in named:
        headers.append(("Content-Length", len(body)))
    steps.append(head_bytes(status, headers, reason) + body)
    if not content_length:
        steps.append(Close())
    return Reply(*steps)


def raw(*steps):
    """A reply given as exact bytes (and Pause/Hang/Close steps)."""
    return Reply(*steps)


def redirect(status, location, body=b""):
    """A redirect response with the Location header as given (bytes or str)."""
    return reply(status, body, headers=[("Location", location)])


def gzip_bytes(data):
    """`data` compressed as one gzip member."""
    if isinstance(data, str):
        data = data.encode()
    return gzip.compress(data, mtime=0)


REASONS = {100: "Continue", 101: "Switching Protocols", 102: "Processing", 103: "Early Hints",
           200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 304: "Not Modified", 307: "Temporary Redirect", 308: "Permanent Redirect",
           400: "Bad Request", 401: "Unauthorized", 404: "Not Found", 500: "Internal Server Error"}


class RecordedRequest:
    """One request as received: `head` holds the request line and the header
    lines with their CRLFs and the blank line; `body` the body bytes as they
    came (chunked framing included, if any)."""

    def __init__(self, head, body, connection, tls_version=None):
        self.head = head
        self.body = body
        self.connection = connection  # index of the connection it came on
        self.tls_version = tls_version
        lines = head.split(b"\r\n")
        self.request_line = lines[0]
        self.method, self.target, self.version = (lines[0].split(b" ", 2) + [b"", b""])[:3]
        self.headers = []
        for line in lines[1:]:
            if not line:
                continue
            name, _, value = line.partition(b":")
            self.headers.append((name, value.strip(b" \t")))

    @property
    def raw(self):
        return self.head + self.body

    def header(self, name):
        """The value of the first header named `name` (case ignored), or None."""
        wanted = name.lower().encode() if isinstance(name, str) else name.lower()
        for key, value in self.headers:
            if key.lower() == wanted:
                return value
        return None

    def header_names(self):
        return [name for name, _ in self.headers]

    def __repr__(self):
        return f"RecordedRequest({self.raw!r})"


class ScriptedServer:
    """The scripted server. `script` is a list of Reply (one per request, in
    the order requests arrive) or a function (RecordedRequest, index) ->
    Reply. Requests beyond the list get 500; `script` may be replaced while
    the server runs (e.g. once a second server's URL is known), and None
    answers everything with 500. `host` is the loopback address to bind;
    `ssl_context` (a server-side ssl.SSLContext) makes it speak TLS."""

    def __init__(self, script, host="127.0.0.1", ssl_context=None):
        self.script = script
        self.host = host
        self.ssl_context = ssl_context
        self.requests = []
        self.connections = 0
        self.errors = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._sockets = []
        self._threads = []
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]

    # -- life cycle -------------------------------------------------------

    def start(self):
        thread = threading.Thread(target=self._accept_loop, daemon=True)
        thread.start()
        self._threads.append(thread)
        return self

    def stop(self):
        self._stopping.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        for thread in list(self._threads):
            thread.join(timeout=10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def authority(self):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"

    def url(self, path="", scheme=None):
        scheme = scheme or ("https" if self.ssl_context else "http")
        return f"{scheme}://{self.authority}{path}"

    # -- serving ----------------------------------------------------------

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                index = self.connections
                self.connections += 1
                self._sockets.append(conn)
            thread = threading.Thread(target=self._serve, args=(conn, index), daemon=True)
            thread.start()
            self._threads.append(thread)

    def _serve(self, conn, index):
        tls_version = None
        try:
            if self.ssl_context is not None:
                conn.settimeout(30)
                conn = self.ssl_context.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
                tls_version = conn.version()
                with self._lock:
                    self._sockets.append(conn)
            reader = _Reader(conn)
            while not self._stopping.is_set():
                request = reader.read_request(index, tls_version)
                if request is None:
                    return
                with self._lock:
                    number = len(self.requests)
                    self.requests.append(request)
                if not self._play(conn, self._reply_for(request, number)):
                    return
        except (OSError, ssl.SSLError) as err:
            if not self._stopping.is_set():
                self.errors.append(err)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _reply_for(self, request, number):
        if callable(self.script):
            return self.script(request, number)
        if self.script is not None and number < len(self.script):
            return self.script[number]
        return reply(500, b"no reply scripted for this request\n")

    def _play(self, conn, script_reply):
        """Sends the steps; False when the connection is finished."""
        for step in script_reply.steps:
            if isinstance(step, Pause):
                if self._stopping.wait(step.seconds):
                    return False
            elif isinstance(step, Hang):
                self._stopping.wait()
                return False
            elif isinstance(step, Close):
                return False
            else:
                conn.sendall(step)
        return True


class _Reader:
    """Reads requests off one connection, keeping the exact bytes."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def _fill(self):
        data = self.conn.recv(65536)
        if not data:
            return False
        self.buffer += data
        return True

    def read_request(self, connection, tls_version):
        while b"\r\n\r\n" not in self.buffer:
            if not self._fill():
                return None
        end = self.buffer.index(b"\r\n\r\n") + 4
        head, self.buffer = self.buffer[:end], self.buffer[end:]
        request = RecordedRequest(head, b"", connection, tls_version)
        length = request.header("Content-Length")
        if length is not None:
            request.body = self._take(int(length))
        elif (request.header("Transfer-Encoding") or b"").lower() == b"chunked":
            request.body = self._take_chunked()
        return request

    def _take(self, size):
        while len(self.buffer) < size:
            if not self._fill():
                break
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data

    def _take_chunked(self):
        taken = b""
        while True:
            while b"\r\n" not in self.buffer:
                if not self._fill():
                    return taken
            line_end = self.buffer.index(b"\r\n") + 2
            size = int(self.buffer[:line_end].split(b";")[0], 16)
            taken += self._take(line_end)
            if size == 0:
                while b"\r\n" not in self.buffer and self._fill():
                    pass
                return taken + self._take(self.buffer.index(b"\r\n") + 2 if b"\r\n" in self.buffer else 0)
            taken += self._take(size + 2)


def accept_reply(request, number):
    """The stand-in API: 201 and the posted manifest with an id."""
    if request.method != b"POST":
        return reply(405, b"only POST is served here\n")
    try:
        manifest = json.loads(request.body)
    except ValueError:
        return reply(400, b"request body is not JSON\n")
    if not isinstance(manifest, dict):
        return reply(400, b"request body is not a JSON object\n")
    answer = {"id": f"trg-{number + 1:03d}"}
    answer.update(manifest)
    body = json.dumps(answer, separators=(",", ":"), ensure_ascii=False).encode()
    return reply(201, body, headers=[("Content-Type", "application/json")])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--accept", action="store_true",
                        help="answer every POST with 201 and the manifest with an id")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to bind")
    args = parser.parse_args()
    if not args.accept:
        parser.error("only --accept can run from the command line")
    server = ScriptedServer(accept_reply, host=args.host).start()
    print(server.port, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
