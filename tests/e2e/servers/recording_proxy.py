"""A small forward proxy on loopback that records what the client sends it.

For a plain-http request it records the request exactly as received (request
line with its absolute-form target, headers, body), forwards it in origin
form to the upstream server, and relays the answer. For CONNECT it records
the CONNECT request, opens the tunnel and relays bytes both ways without
looking at them.

Host names are not resolved: the proxy connects only to the upstreams it is
given (`routes` maps "host:port" to a loopback (address, port)), so a test
can use a name such as api.orvanta.test that no resolver knows; any other
target gets 502 Bad Gateway and is never connected to.

    with RecordingProxy({"api.orvanta.test:8080": ("127.0.0.1", server.port)}) as proxy:
        env["HTTP_PROXY"] = proxy.url
        ...
        proxy.requests[0].request_line  # b"POST http://api.orvanta.test:8080/... HTTP/1.1"
"""

import ipaddress
import socket
import threading

from servers.http_server import RecordedRequest

__all__ = ["RecordingProxy"]

_HOP_BY_HOP = {b"connection", b"proxy-connection", b"keep-alive", b"proxy-authorization",
               b"te", b"trailer", b"transfer-encoding", b"upgrade"}


def _recv_head(conn):
    """Reads up to the end of a request head; returns (head, rest) or None."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def _relay(source, sink):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            sink.sendall(chunk)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class RecordingProxy:
    """The proxy; `requests` holds a RecordedRequest per request or CONNECT
    received, in order."""

    def __init__(self, routes, host="127.0.0.1"):
        self.routes = {}
        for authority, (address, port) in routes.items():
            if not ipaddress.ip_address(address).is_loopback:
                raise ValueError(f"upstream {address} is not a loopback address")
            self.routes[authority.lower()] = (address, port)
        self.requests = []
        self.errors = []
        self._lock = threading.Lock()
        self._sockets = []
        self._threads = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind((host, 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self.url = f"http://{host}:{self.port}"

    def start(self):
        self._spawn(self._accept_loop)
        return self

    def stop(self):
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

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self._threads.append(thread)

    def _track(self, sock):
        with self._lock:
            self._sockets.append(sock)
        return sock

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            self._spawn(self._serve, self._track(conn))

    def _serve(self, conn):
        try:
            got = _recv_head(conn)
            if got is None:
                return
            head, rest = got
            request = RecordedRequest(head, b"", connection=0)
            with self._lock:
                self.requests.append(request)
            if request.method == b"CONNECT":
                self._tunnel(conn, request, rest)
            else:
                self._forward(conn, request, rest)
        except OSError as err:
            self.errors.append(err)
        finally:
            conn.close()

    def _upstream(self, authority):
        route = self.routes.get(authority.decode("latin-1").lower())
        if route is None:
            return None
        return self._track(socket.create_connection(route, timeout=30))

    def _tunnel(self, conn, request, rest):
        upstream = self._upstream(request.target)
        if upstream is None:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            back = threading.Thread(target=_relay, args=(upstream, conn), daemon=True)
            back.start()
            _relay(conn, upstream)
            back.join(timeout=30)

    def _forward(self, conn, request, rest):
        length = int(request.header("Content-Length") or 0)
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        request.body = rest[:length]
        target = request.target
        if not target.lower().startswith(b"http://"):
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        authority, slash, path = target[len(b"http://"):].partition(b"/")
        upstream = self._upstream(authority if b":" in authority else authority + b":80")
        if upstream is None:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        lines = [request.method + b" " + slash + path + b" " + request.version]
        lines += [name + b": " + value for name, value in request.headers if name.lower() not in _HOP_BY_HOP]
        lines.append(b"Connection: close")
        with upstream:
            upstream.sendall(b"\r\n".join(lines) + b"\r\n\r\n" + request.body)
            _relay(upstream, conn)
