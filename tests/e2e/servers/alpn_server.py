"""A TLS server on loopback that selects by ALPN whatever protocol it is
told to, offered by the client or not: what Python's ssl module never does
(it selects only from the client's list). It drives OpenSSL's own libssl
through ctypes for the one call that needs it, the selection callback.

    with AlpnServer(cert, key, b"spdy/3") as server:
        ... https://127.0.0.1:<server.port>/ ...

Each connection ends after the handshake; `handshakes` counts those that
the client completed.
"""

import ctypes

try:
    from servers.listener import Listener
except ModuleNotFoundError:  # run as a script from its own folder
    from listener import Listener

__all__ = ["AlpnServer"]

_SELECT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                           ctypes.POINTER(ctypes.c_ubyte), ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p)
_SSL_FILETYPE_PEM = 1
_SSL_CTRL_SET_MAX_PROTO_VERSION = 124
_TLS1_2_VERSION = 0x0303


class AlpnServer(Listener):

    def __init__(self, cert, key, protocol):
        super().__init__()
        self.handshakes = 0
        ssl = ctypes.CDLL("libssl.so.3")
        for name, result, args in (
                ("TLS_server_method", ctypes.c_void_p, []),
                ("SSL_CTX_new", ctypes.c_void_p, [ctypes.c_void_p]),
                ("SSL_CTX_free", None, [ctypes.c_void_p]),
                ("SSL_CTX_ctrl", ctypes.c_long, [ctypes.c_void_p, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]),
                ("SSL_CTX_use_certificate_chain_file", ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
                ("SSL_CTX_use_PrivateKey_file", ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
                ("SSL_CTX_set_alpn_select_cb", None, [ctypes.c_void_p, _SELECT, ctypes.c_void_p]),
                ("SSL_new", ctypes.c_void_p, [ctypes.c_void_p]),
                ("SSL_free", None, [ctypes.c_void_p]),
                ("SSL_set_fd", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
                ("SSL_accept", ctypes.c_int, [ctypes.c_void_p]),
                ("SSL_shutdown", ctypes.c_int, [ctypes.c_void_p])):
            getattr(ssl, name).restype = result
            getattr(ssl, name).argtypes = args
        self._ssl = ssl
        self._protocol = ctypes.create_string_buffer(protocol, len(protocol))
        self._length = len(protocol)
        self._callback = _SELECT(self._select)  # kept alive as long as the server
        self._ctx = ssl.SSL_CTX_new(ssl.TLS_server_method())
        ssl.SSL_CTX_ctrl(self._ctx, _SSL_CTRL_SET_MAX_PROTO_VERSION, _TLS1_2_VERSION, None)
        if (ssl.SSL_CTX_use_certificate_chain_file(self._ctx, cert.encode()) != 1
                or ssl.SSL_CTX_use_PrivateKey_file(self._ctx, key.encode(), _SSL_FILETYPE_PEM) != 1):
            raise RuntimeError("the ALPN server cannot load its certificate")
        ssl.SSL_CTX_set_alpn_select_cb(self._ctx, self._callback, None)

    def _select(self, _ssl, out, outlen, _offer, _offer_length, _arg):
        out[0] = ctypes.cast(self._protocol, ctypes.c_void_p).value
        outlen[0] = self._length
        return 0  # SSL_TLSEXT_ERR_OK

    def _accepted(self, conn):
        # One connection at a time, on the accepting thread.
        with conn:
            # Blocking, as OpenSSL reads the descriptor itself; the client's
            # deadline ends a stalled handshake.
            conn.setblocking(True)
            session = self._ssl.SSL_new(self._ctx)
            self._ssl.SSL_set_fd(session, conn.fileno())
            if self._ssl.SSL_accept(session) == 1:
                self.handshakes += 1
                self._ssl.SSL_shutdown(session)
            self._ssl.SSL_free(session)

    def stop(self):
        super().stop()
        self._ssl.SSL_CTX_free(self._ctx)
