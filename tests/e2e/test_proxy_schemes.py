"""The proxy schemes other than plain http, against proxies of the tests' own
on loopback: an https proxy (TLS to the proxy itself, then a CONNECT or the
full URL inside that session), SOCKS5 with the name resolved here (socks5)
or by the proxy (socks5h), with and without a user name and password, and
schemes that are refused before anything is sent. The token reaches only
the server, and the proxy's credentials only the proxy."""

import base64
import os
import time
import unittest

from harness import BIN, TOKEN, WINDOWS
from publish_support import (CREATED, CREATED_REPORT, MANIFEST, PublishTestCase, assert_no_token,
                             assert_token_headers)
from servers.http_server import ScriptedServer, reply
from servers.listener import Listener
from servers.socks_server import SocksServer
from servers.tls_ca import TestCA, server_context
from servers.tls_proxy import TlsRecordingProxy

# Names that no resolver is asked about: the proxies route them by
# themselves, and names under localhost are loopback without a query.
API_HOST = "api.orvanta.test"
LOCAL_HOST = "api.localhost"
AWAITING_HEADERS = " (client time limit exceeded while awaiting headers)"
PROXY_SECRET = "pr0xy-s3cret"
# On Linux the tests' build makes the tool with a TLS handshake limit of
# 1.5 s (tests/CMakeLists.txt); the Windows build has its 10 s alone.
SHORT_HANDSHAKE_BIN = os.path.join(os.path.dirname(BIN), "orvanta-trigger-short-handshake")
HANDSHAKE_LIMIT = (None, 10.0) if WINDOWS else (SHORT_HANDSHAKE_BIN, 1.5)


class ProxySchemeTestCase(PublishTestCase):

    def setUp(self):
        super().setUp()
        self.ca = TestCA()
        self.addCleanup(self.ca.close)

    def serve(self, tls_names=None):
        context = server_context(*self.ca.issue("server", [f"DNS:{n}" for n in tls_names])) if tls_names else None
        server = ScriptedServer([reply(201, CREATED)], ssl_context=context).start()
        self.addCleanup(server.stop)
        return server

    def started(self, server):
        server.start()
        self.addCleanup(server.stop)
        return server

    def assert_created_at(self, result, origin, target=b"/api/v1/triggers"):
        self.assertRun(result, stdout=CREATED_REPORT)
        (request,) = origin.requests
        self.assertEqual(request.request_line, b"POST " + target + b" HTTP/1.1")
        self.assertEqual(request.body, MANIFEST)
        assert_token_headers(self, request)
        # Nothing of the proxy's credentials reaches the server.
        self.assertIsNone(request.header("Proxy-Authorization"))
        self.assertNotIn(PROXY_SECRET.encode(), request.raw)
        self.assertNotIn(base64.b64encode(f"me:{PROXY_SECRET}".encode()), request.raw)
        return request


class HttpsProxyTest(ProxySchemeTestCase):

    def tls_proxy(self, routes, names=("IP:127.0.0.1",), ca=None):
        context = server_context(*(ca or self.ca).issue("proxy", list(names)))
        return self.started(TlsRecordingProxy(routes, context))

    def test_https_server_through_a_tls_proxy_is_tls_inside_tls(self):
        origin = self.serve(tls_names=[API_HOST])
        proxy = self.tls_proxy({f"{API_HOST}:8443": ("127.0.0.1", origin.port)})
        credentials = b"Basic " + base64.b64encode(f"me:{PROXY_SECRET}".encode())
        for userinfo, expected in (("", None), (f"me:{PROXY_SECRET}@", credentials)):
            with self.subTest(userinfo=userinfo):
                origin.requests.clear()
                proxy.requests.clear()
                origin.script = [reply(201, CREATED)]
                proxy_url = proxy.url.replace("https://", "https://" + userinfo)
                result = self.publish(f"https://{API_HOST}:8443/api/v1", HTTPS_PROXY=proxy_url,
                                      SSL_CERT_FILE=self.ca.ca_file)
                self.assert_created_at(result, origin)
                (connect,) = proxy.requests
                self.assertEqual(connect.request_line, f"CONNECT {API_HOST}:8443 HTTP/1.1".encode())
                self.assertEqual(connect.header("Proxy-Authorization"), expected)
                assert_no_token(self, connect)
                # Inside the proxy's session the server's TLS hides the token.
                self.assertNotIn(TOKEN.encode(), bytes(proxy.received))

    def test_http_server_through_a_tls_proxy_gets_the_full_url_inside_tls(self):
        origin = self.serve()
        proxy = self.tls_proxy({f"{API_HOST}:8080": ("127.0.0.1", origin.port)})
        proxy_url = proxy.url.replace("https://", f"https://me:{PROXY_SECRET}@")
        result = self.publish(f"http://{API_HOST}:8080/api/v1", HTTP_PROXY=proxy_url, SSL_CERT_FILE=self.ca.ca_file)
        self.assert_created_at(result, origin)
        (seen,) = proxy.requests
        self.assertEqual(seen.request_line, f"POST http://{API_HOST}:8080/api/v1/triggers HTTP/1.1".encode())
        self.assertEqual(seen.header("Proxy-Authorization"),
                         b"Basic " + base64.b64encode(f"me:{PROXY_SECRET}".encode()))

    def test_proxy_named_by_a_host_name_is_checked_against_that_name(self):
        origin = self.serve(tls_names=[API_HOST])
        proxy = self.tls_proxy({f"{API_HOST}:8443": ("127.0.0.1", origin.port)}, names=["DNS:proxy.localhost"])
        result = self.publish(f"https://{API_HOST}:8443/api/v1", HTTPS_PROXY=f"https://proxy.localhost:{proxy.port}",
                              SSL_CERT_FILE=self.ca.ca_file)
        self.assert_created_at(result, origin)

    def test_proxy_certificate_is_verified_before_anything_is_sent(self):
        other_ca = TestCA("Other CA")
        self.addCleanup(other_ca.close)
        base = f"https://{API_HOST}:8443/api/v1"
        x509 = "proxy: tls: failed to verify certificate: x509: "
        cases = [("signed by a CA that is not trusted", other_ca, ["IP:127.0.0.1"],
                  x509 + "certificate signed by unknown authority"),
                 ("for another name", self.ca, ["DNS:other.localhost", "IP:127.0.0.9"],
                  x509 + "certificate is not valid for this host name")]
        for name, ca, names, cause in cases:
            for variable, url in (("HTTPS_PROXY", base), ("HTTP_PROXY", base.replace("https:", "http:"))):
                with self.subTest(name, variable=variable):
                    origin = self.serve(tls_names=[API_HOST])
                    proxy = self.tls_proxy({f"{API_HOST}:8443": ("127.0.0.1", origin.port)}, names=names, ca=ca)
                    result = self.publish(url, **{variable: proxy.url}, SSL_CERT_FILE=self.ca.ca_file)
                    self.assertFails(result, f'send request: Post "{url}/triggers": {cause}')
                    # The name is checked once the handshake is done, so the
                    # proxy may see that end; it never sees a request.
                    self.assertEqual((proxy.connections, proxy.requests, bytes(proxy.received)), (1, [], b""))
                    self.assertEqual(origin.requests, [])

    def test_proxy_that_selects_http2_is_refused(self):
        # The proxy is spoken to in HTTP/1.1 alone, so its choice of h2 by
        # ALPN ends the run before a CONNECT could be misread.
        context = server_context(*self.ca.issue("proxy", ["IP:127.0.0.1"]), alpn=("h2",))
        proxy = self.started(TlsRecordingProxy({}, context))
        base = f"https://{API_HOST}:8443/api/v1"
        result = self.publish(base, HTTPS_PROXY=proxy.url, SSL_CERT_FILE=self.ca.ca_file)
        self.assertFails(result, f'send request: Post "{base}/triggers": '
                                 "proxy: tls: the proxy selected HTTP/2; a proxy is spoken to in HTTP/1.1")
        self.assertEqual((proxy.requests, bytes(proxy.received)), ([], b""))

    def test_tunnel_refused_inside_tls(self):
        proxy = self.tls_proxy({})
        base = f"https://{API_HOST}:8443/api/v1"
        result = self.publish(base, HTTPS_PROXY=proxy.url, SSL_CERT_FILE=self.ca.ca_file)
        self.assertFails(result, f'send request: Post "{base}/triggers": proxy: CONNECT tunnel failed, response 502')
        (connect,) = proxy.requests
        assert_no_token(self, connect)


class SocksTest(ProxySchemeTestCase):

    def socks(self, origin, **options):
        return self.started(SocksServer(("127.0.0.1", origin.port), **options))

    def test_socks5h_sends_the_name_and_socks5_an_address(self):
        # The server's name for socks5 is one under localhost, resolved here
        # without a query; socks5h hands the name to the proxy unresolved.
        cases = [("socks5h", API_HOST, tls, ("name", API_HOST)) for tls in (False, True)]
        cases += [("socks5", LOCAL_HOST, tls, None) for tls in (False, True)]
        # An address is sent as an address, by either scheme (documentation
        # addresses: the proxy routes every request to the loopback server).
        cases += [(scheme, "192.0.2.7", False, ("ipv4", "192.0.2.7")) for scheme in ("socks5", "socks5h")]
        cases += [(scheme, "[2001:db8::7]", False, ("ipv6", "2001:db8::7")) for scheme in ("socks5", "socks5h")]
        for scheme, host, tls, expected in cases:
            with self.subTest(scheme=scheme, host=host, tls=tls):
                origin = self.serve(tls_names=[host] if tls else None)
                proxy = self.socks(origin)
                port = 8443 if tls else 8080
                base = f"{'https' if tls else 'http'}://{host}:{port}/api/v1"
                variable = "HTTPS_PROXY" if tls else "HTTP_PROXY"
                result = self.publish(base, **{variable: proxy.url(scheme)}, SSL_CERT_FILE=self.ca.ca_file)
                request = self.assert_created_at(result, origin)
                self.assertEqual(request.header("Host"), f"{host}:{port}".encode())
                self.assertEqual(proxy.offered, [b"\x00"])
                (connect,) = proxy.connects
                self.assertEqual(connect.port, port)
                if expected is None:
                    self.assertIn((connect.kind, connect.host), [("ipv4", "127.0.0.1"), ("ipv6", "::1")])
                else:
                    self.assertEqual((connect.kind, connect.host), expected)
                self.assertNotIn(TOKEN.encode(), bytes(proxy.received))
                if tls:
                    self.assertNotIn(TOKEN.encode(), bytes(connect.tunnelled))

    def test_user_name_and_password_go_to_the_proxy_alone(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                origin = self.serve(tls_names=[API_HOST] if tls else None)
                proxy = self.socks(origin, credentials=("me", PROXY_SECRET))
                base = f"{'https' if tls else 'http'}://{API_HOST}:8443/api/v1"
                variable = "HTTPS_PROXY" if tls else "HTTP_PROXY"
                result = self.publish(base, **{variable: proxy.url("socks5h", f"me:{PROXY_SECRET}@")},
                                      SSL_CERT_FILE=self.ca.ca_file)
                self.assert_created_at(result, origin)
                self.assertEqual((proxy.offered, proxy.logins), ([b"\x02"], [("me", PROXY_SECRET)]))

    def test_refusals_and_faults_of_the_proxy(self):
        base = f"http://{API_HOST}:8080/api/v1"
        bound = b"\x01\x7f\x00\x00\x01\x1f\x90"
        cases = [
            ("no method accepted", {"credentials": ("me", "pw")}, "",
             "the proxy accepts no offered authentication method (offered: no authentication)"),
            ("method not offered", {"method_reply": b"\x05\x02"}, "",
             "the proxy chose the authentication method 0x02, which was not offered"),
            ("not SOCKS5", {"method_reply": b"HTTP/1.1 400 Bad Request\r\n\r\n"}, "",
             "the proxy's answer is not SOCKS version 5 (first byte 0x48)"),
            ("password refused", {"credentials": ("me", "pw")}, f"me:{PROXY_SECRET}@",
             "the proxy refused the user name and password"),
            ("authentication answer of version 5", {"credentials": ("me", PROXY_SECRET), "auth_reply": b"\x05\x00"},
             f"me:{PROXY_SECRET}@",
             "the proxy's answer to the user name and password is not of version 1 (first byte 0x05)"),
            ("reserved byte", {"connect_reply": b"\x05\x00\x01" + bound}, "", "malformed reply: reserved byte 0x01"),
            ("address type", {"connect_reply": b"\x05\x00\x00\x02" + bound}, "", "malformed reply: address type 0x02"),
            ("reply cut short", {"connect_reply": b"\x05\x00\x00\x01\x7f\x00"}, "",
             "the proxy closed the connection before its reply was whole"),
        ]
        words = ["general SOCKS server failure", "connection not allowed by ruleset", "network unreachable",
                 "host unreachable", "connection refused", "TTL expired", "command not supported",
                 "address type not supported", "unassigned reply code 0x09", "unassigned reply code 0xff"]
        for code, text in zip(list(range(1, 10)) + [255], words):
            cases.append((f"reply {code}", {"connect_reply": bytes([5, code, 0]) + bound}, "",
                          f"connect failed: {text}"))
        for name, options, userinfo, cause in cases:
            with self.subTest(name):
                origin = self.serve()
                proxy = self.socks(origin, **options)
                result = self.publish(base, HTTP_PROXY=proxy.url("socks5h", userinfo))
                self.assertFails(result, f'send request: Post "{base}/triggers": proxy: socks5: {cause}')
                self.assertEqual(origin.requests, [])
                self.assertNotIn(TOKEN.encode(), bytes(proxy.received))

    def test_credentials_that_socks_cannot_carry_fail_before_anything_is_sent(self):
        base = f"http://{API_HOST}:8080/api/v1"
        for userinfo in ("me@", "me:@", ":pw@", "me:" + "p" * 256 + "@"):
            with self.subTest(userinfo=userinfo[:8]):
                origin = self.serve()
                proxy = self.socks(origin)
                result = self.publish(base, HTTP_PROXY=proxy.url("socks5h", userinfo))
                self.assertFails(result, f'send request: Post "{base}/triggers": proxy: socks5: '
                                         "the proxy's user name and password must each be 1 to 255 bytes long")
                self.assertEqual(bytes(proxy.received), b"")


class SilentListener(Listener):
    """Accepts connections, counts them and never answers."""

    def __init__(self):
        super().__init__()
        self.connections = 0

    def _serve(self, conn):
        with self._lock:
            self.connections += 1
        self._stopping.wait(30)


class RefusedAndSilentProxies(ProxySchemeTestCase):

    def test_unknown_scheme_is_refused_before_anything_is_sent(self):
        listener = self.started(SilentListener())
        base = f"http://{API_HOST}:8080/api/v1"
        for scheme in ("socks4", "socks", "ftp", "wss", "socks5+tls"):
            for variable, url in (("HTTP_PROXY", base), ("https_proxy", base.replace("http:", "https:"))):
                with self.subTest(scheme=scheme, variable=variable):
                    value = f"{scheme}://me:{PROXY_SECRET}@127.0.0.1:{listener.port}"
                    result = self.publish(url, **{variable: value})
                    self.assertFails(result, f'send request: Post "{url}/triggers": invalid proxy address '
                                             f'"{scheme}://me:***@127.0.0.1:{listener.port}": '
                                             f'unsupported proxy scheme "{scheme}"')
        self.assertEqual(listener.connections, 0)

    def test_deadline_covers_a_silent_proxy(self):
        base = f"https://{LOCAL_HOST}:8443/api/v1"
        for scheme in ("socks5", "socks5h", "https"):
            with self.subTest(scheme=scheme):
                listener = self.started(SilentListener())
                result = self.publish(base, "--timeout", "1s", HTTPS_PROXY=f"{scheme}://127.0.0.1:{listener.port}",
                                      SSL_CERT_FILE=self.ca.ca_file)
                self.assertFails(result, f'send request: Post "{base}/triggers": context deadline exceeded'
                                         + AWAITING_HEADERS)
                self.assertEqual(listener.connections, 1)

    def test_handshake_limit_holds_for_the_proxy(self):
        # No overall limit: the proxy's TLS handshake ends at its own limit.
        binary, limit = HANDSHAKE_LIMIT
        listener = self.started(SilentListener())
        base = f"https://{LOCAL_HOST}:8443/api/v1"
        started = time.monotonic()
        result = self.publish(base, "--timeout", "0", binary=binary,
                              HTTPS_PROXY=f"https://127.0.0.1:{listener.port}", SSL_CERT_FILE=self.ca.ca_file)
        elapsed = time.monotonic() - started
        self.assertFails(result, f'send request: Post "{base}/triggers": proxy: tls: handshake time limit exceeded')
        self.assertGreaterEqual(elapsed, limit)


if __name__ == "__main__":
    unittest.main()
