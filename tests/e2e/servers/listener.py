"""The life cycle that the loopback test servers share: a listening socket on
an ephemeral port, an accept loop on its own thread, a registry of the
sockets and threads in use, and a stop that shuts all of them down.

A server subclasses Listener and handles each accepted connection in
`_accepted(conn)`; by default that runs `_serve(conn)` on a thread of its own.

    class EchoServer(Listener):
        def _serve(self, conn):
            conn.sendall(conn.recv(65536))

    with EchoServer() as server:
        socket.create_connection(("127.0.0.1", server.port))
"""

import socket
import threading

__all__ = ["Listener"]


class Listener:
    """Listens on `host` (a loopback address) at `port`, by default one the
    system picks. `backlog` is the listen queue; `reuse_address` sets
    SO_REUSEADDR."""

    def __init__(self, host="127.0.0.1", backlog=64, reuse_address=False, port=0):
        self.host = host
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._sockets = []
        self._threads = []
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        if reuse_address:
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(backlog)
        self.port = self._listener.getsockname()[1]

    def start(self):
        self._spawn(self._accept_loop)
        return self

    def stop(self):
        """Stops accepting, shuts down every registered socket and waits for
        the threads."""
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

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()
        self._threads.append(thread)

    def _track(self, sock):
        """Registers `sock` so that stop() shuts it down; returns it."""
        with self._lock:
            self._sockets.append(sock)
        return sock

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            self._accepted(conn)

    def _accepted(self, conn):
        """Handles one accepted connection: by default `_serve` on a thread."""
        self._spawn(self._serve, self._track(conn))

    def _serve(self, conn):
        raise NotImplementedError
