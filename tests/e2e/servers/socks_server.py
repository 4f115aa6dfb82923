"""A small SOCKS version 5 server on loopback (RFC 1928, with the user name
and password method of RFC 1929) that records what the client sends it.

It records the methods offered, the user name and password, the CONNECT
request (address type, address or name, port) and every byte the client
sends through the tunnel. Names are never resolved: every CONNECT goes to
the one upstream it is given, a loopback (address, port). A test may give
raw bytes to send in place of the method choice, the authentication answer
or the connect reply, to see how the client reads a hostile proxy.

    with SocksServer(("127.0.0.1", origin.port), credentials=("me", "pw")) as proxy:
        env["HTTPS_PROXY"] = proxy.url("socks5h", "me:pw@")
        ...
        proxy.connects[0]  # SocksConnect(kind="name", host="api.orvanta.test", port=8443)
"""

import ipaddress
import socket
import threading
from dataclasses import dataclass, field

from servers.listener import Listener

__all__ = ["SocksServer", "SocksConnect"]


@dataclass
class SocksConnect:
    kind: str  # "ipv4", "ipv6" or "name"
    host: str
    port: int
    tunnelled: bytearray = field(default_factory=bytearray)  # what the client sent through


def _exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("client closed the connection")
        data += chunk
    return data


def _relay(source, sink, record=None):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            if record is not None:
                record += chunk
            sink.sendall(chunk)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class SocksServer(Listener):
    """`upstream` is where every CONNECT goes; `credentials` (user, password)
    makes the user name and password method required. `method_reply`,
    `auth_reply` and `connect_reply` replace the server's own answers."""

    def __init__(self, upstream, credentials=None, method_reply=None, auth_reply=None, connect_reply=None,
                 host="127.0.0.1"):
        if not ipaddress.ip_address(upstream[0]).is_loopback:
            raise ValueError(f"upstream {upstream[0]} is not a loopback address")
        self.upstream = upstream
        self.credentials = credentials
        self.method_reply, self.auth_reply, self.connect_reply = method_reply, auth_reply, connect_reply
        self.connections = 0
        self.offered = []  # the methods of each greeting
        self.logins = []  # (user, password) of each authentication
        self.connects = []  # SocksConnect per CONNECT
        self.received = bytearray()  # every byte received before a tunnel opened
        super().__init__(host, backlog=16)

    def url(self, scheme="socks5", userinfo=""):
        return f"{scheme}://{userinfo}{self.host}:{self.port}"

    def _serve(self, conn):
        with self._lock:
            self.connections += 1
        try:
            if self._negotiate(conn):
                self._connect(conn)
        except (OSError, EOFError):
            pass
        finally:
            conn.close()

    def _read(self, conn, n):
        data = _exactly(conn, n)
        self.received += data
        return data

    def _negotiate(self, conn):
        version, count = self._read(conn, 2)
        if version != 5:
            return False
        methods = self._read(conn, count)
        self.offered.append(methods)
        wanted = 2 if self.credentials else 0
        if self.method_reply is not None:
            conn.sendall(self.method_reply)
            if self.method_reply[1:2] != bytes([wanted]):
                return False
        elif wanted not in methods:
            conn.sendall(b"\x05\xff")
            return False
        else:
            conn.sendall(bytes([5, wanted]))
        if not self.credentials:
            return True
        _, ulen = self._read(conn, 2)
        user = self._read(conn, ulen)
        plen = self._read(conn, 1)[0]
        password = self._read(conn, plen)
        self.logins.append((user.decode("latin-1"), password.decode("latin-1")))
        ok = (user.decode("latin-1"), password.decode("latin-1")) == self.credentials
        conn.sendall(self.auth_reply if self.auth_reply is not None else bytes([1, 0 if ok else 1]))
        return ok and self.auth_reply is None

    def _connect(self, conn):
        _, command, _, kind = self._read(conn, 4)
        if kind == 1:
            host, name = socket.inet_ntop(socket.AF_INET, self._read(conn, 4)), "ipv4"
        elif kind == 4:
            host, name = socket.inet_ntop(socket.AF_INET6, self._read(conn, 16)), "ipv6"
        else:
            host, name = self._read(conn, self._read(conn, 1)[0]).decode("latin-1"), "name"
        port = int.from_bytes(self._read(conn, 2), "big")
        request = SocksConnect(name, host, port)
        self.connects.append(request)
        if self.connect_reply is not None:
            conn.sendall(self.connect_reply)
            return
        if command != 1:
            conn.sendall(b"\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        upstream = self._track(socket.create_connection(self.upstream, timeout=30))
        with upstream:
            bound = socket.inet_aton(self.upstream[0]) + self.upstream[1].to_bytes(2, "big")
            conn.sendall(b"\x05\x00\x00\x01" + bound)
            back = threading.Thread(target=_relay, args=(upstream, conn), daemon=True)
            back.start()
            _relay(conn, upstream, request.tunnelled)
            back.join(timeout=30)
