"""The recording forward proxy (servers/recording_proxy.py) behind TLS: the
client speaks TLS to the proxy itself, and inside that session a CONNECT
(an https server is then reached by TLS inside TLS) or a plain request with
the full URL. `requests` holds only what arrived inside a finished
handshake and `received` every byte that did; `handshakes` counts the
connections that got that far and `refused` those whose handshake the
client ended.

    with TlsRecordingProxy(routes, server_context(cert, key)) as proxy:
        env["HTTPS_PROXY"] = proxy.url  # https://127.0.0.1:PORT
"""

import selectors
import ssl

from servers.recording_proxy import RecordingProxy

__all__ = ["TlsRecordingProxy"]


class _Recorded:
    """A TLS socket whose received bytes are also kept in `into`."""

    def __init__(self, sock, into):
        self._sock, self._into = sock, into

    def recv(self, size):
        data = self._sock.recv(size)
        self._into += data
        return data

    def __getattr__(self, name):
        return getattr(self._sock, name)


class TlsRecordingProxy(RecordingProxy):

    def __init__(self, routes, ssl_context, host="127.0.0.1"):
        super().__init__(routes, host=host)
        self.ssl_context = ssl_context
        self.url = f"https://{host}:{self.port}"
        self.connections = 0
        self.handshakes = 0
        self.refused = 0
        self.received = bytearray()

    def _serve(self, conn):
        with self._lock:
            self.connections += 1
        try:
            conn.settimeout(30)
            wrapped = self.ssl_context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            with self._lock:
                self.refused += 1
            conn.close()
            return
        with self._lock:
            self.handshakes += 1
        wrapped.settimeout(None)
        super()._serve(_Recorded(wrapped, self.received))

    def _tunnel(self, conn, request, rest):
        # One thread moves the bytes both ways: an SSL socket must not be read
        # and written by two threads at once.
        upstream = self._upstream(request.target)
        if upstream is None:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream, selectors.DefaultSelector() as selector:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            selector.register(conn, selectors.EVENT_READ, upstream)
            selector.register(upstream, selectors.EVENT_READ, conn)
            while True:
                ready = [key for key, _ in selector.select(timeout=30)]
                if not ready:
                    return
                for key in ready:
                    source, sink = key.fileobj, key.data
                    try:
                        chunk = source.recv(65536)
                    except ssl.SSLWantReadError:
                        continue
                    except OSError:
                        return
                    if not chunk:
                        return
                    sink.sendall(chunk)
                    # Decrypted bytes the TLS layer already holds wake no select.
                    while source is conn and conn.pending():
                        sink.sendall(conn.recv(65536))
