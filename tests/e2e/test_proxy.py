"""Proxies from the environment, against a real tinyproxy and a recording
proxy on loopback. A proxy is never used for localhost or a loopback
address, so the requests name the origin by a host name: the machine's own
name (which resolves to loopback) for tinyproxy, and a name that no resolver
knows for the recording proxy, which routes it to the origin by itself."""

import base64
import re
import unittest

from harness import TOKEN
from publish_support import (CREATED, CREATED_REPORT, MANIFEST, PublishTestCase,
                             assert_no_token, assert_token_headers, closed_port)
from servers.external import Tinyproxy, loopback_alias
from servers.http_server import ScriptedServer, reply
from servers.recording_proxy import RecordingProxy
from servers.tls_ca import TestCA, server_context

API_HOST = "api.orvanta.test"


# The header fields of the create request, in the order they are sent.
REQUEST_FIELDS = [b"Host", b"User-Agent", b"Content-Length", b"Authorization", b"Content-Type",
                  b"X-Agent-Service-Token", b"Accept-Encoding"]


class ProxyTestCase(PublishTestCase):

    def serve(self, host="127.0.0.1", ssl_context=None):
        server = ScriptedServer([reply(201, CREATED)], host=host, ssl_context=ssl_context).start()
        self.addCleanup(server.stop)
        return server

    def recording_proxy(self, routes):
        proxy = RecordingProxy(routes).start()
        self.addCleanup(proxy.stop)
        return proxy

    def assert_created_at_origin(self, result, origin):
        self.assertRun(result, stdout=CREATED_REPORT)
        (request,) = origin.requests
        self.assertEqual(request.request_line, b"POST /api/v1/triggers HTTP/1.1")
        self.assertEqual(request.body, MANIFEST)
        assert_token_headers(self, request)
        return request


class TinyproxyTest(ProxyTestCase):

    def setUp(self):
        super().setUp()
        self.alias, self.alias_address = loopback_alias()
        self.proxy = Tinyproxy().start()
        self.addCleanup(self.proxy.stop)

    def test_plain_http_request_through_tinyproxy(self):
        origin = self.serve(host=self.alias_address)
        base = f"http://{self.alias}:{origin.port}/api/v1"
        # A value without a scheme is read as an http URL.
        result = self.publish(base, HTTP_PROXY=f"127.0.0.1:{self.proxy.port}")
        request = self.assert_created_at_origin(result, origin)
        self.assertIn(b"tinyproxy", request.header("Via") or b"")
        self.assertRegex(self.proxy.requests_log(),
                         rf"Request \(file descriptor \d+\): POST http://{re.escape(self.alias)}:{origin.port}"
                         r"/api/v1/triggers HTTP/1\.1")

    def test_https_request_through_a_tinyproxy_tunnel(self):
        with TestCA() as ca:
            context = server_context(*ca.issue("server", [f"DNS:{self.alias}"]))
            origin = self.serve(host=self.alias_address, ssl_context=context)
            base = f"https://{self.alias}:{origin.port}/api/v1"
            result = self.publish(base, HTTPS_PROXY=self.proxy.url, SSL_CERT_FILE=ca.ca_file)
        self.assert_created_at_origin(result, origin)
        self.assertRegex(self.proxy.requests_log(),
                         rf"Request \(file descriptor \d+\): CONNECT {re.escape(self.alias)}:{origin.port} HTTP/1\.1")
        self.assertNotIn(TOKEN, self.proxy.requests_log())


class RecordingProxyTest(ProxyTestCase):

    def test_plain_http_request_carries_the_full_url_as_target(self):
        origin = self.serve()
        proxy = self.recording_proxy({f"{API_HOST}:8080": ("127.0.0.1", origin.port)})
        result = self.publish(f"http://{API_HOST}:8080/api/v1", HTTP_PROXY=proxy.url)
        self.assert_created_at_origin(result, origin)
        (seen,) = proxy.requests
        self.assertEqual(seen.request_line, f"POST http://{API_HOST}:8080/api/v1/triggers HTTP/1.1".encode())
        self.assertEqual(seen.header_names(), REQUEST_FIELDS)
        self.assertEqual(seen.header("Host"), f"{API_HOST}:8080".encode())
        self.assertEqual(seen.body, MANIFEST)
        assert_token_headers(self, seen)

    def test_https_request_opens_a_tunnel_whose_connect_carries_no_token(self):
        with TestCA() as ca:
            context = server_context(*ca.issue("server", [f"DNS:{API_HOST}"]))
            origin = self.serve(ssl_context=context)
            proxy = self.recording_proxy({f"{API_HOST}:8443": ("127.0.0.1", origin.port)})
            result = self.publish(f"https://{API_HOST}:8443/api/v1", HTTPS_PROXY=proxy.url, SSL_CERT_FILE=ca.ca_file)
        request = self.assert_created_at_origin(result, origin)
        self.assertEqual(request.header("Host"), f"{API_HOST}:8443".encode())
        (connect,) = proxy.requests
        self.assertEqual(connect.request_line, f"CONNECT {API_HOST}:8443 HTTP/1.1".encode())
        self.assertEqual(connect.header("Host"), f"{API_HOST}:8443".encode())
        self.assertEqual(connect.body, b"")
        assert_no_token(self, connect)

    def test_credentials_in_the_proxy_url_reach_the_proxy_and_never_the_origin(self):
        # "user:pa ss@word" written with escapes: the proxy gets the decoded
        # pair in Basic form, on the plain request and on the tunnel's CONNECT.
        credentials = b"Basic " + base64.b64encode(b"us%er:pa ss@word")
        origin = self.serve()
        proxy = self.recording_proxy({f"{API_HOST}:8080": ("127.0.0.1", origin.port)})
        proxy_url = proxy.url.replace("http://", "http://us%25er:pa%20ss%40word@")
        result = self.publish(f"http://{API_HOST}:8080/api/v1", HTTP_PROXY=proxy_url)
        request = self.assert_created_at_origin(result, origin)
        (seen,) = proxy.requests
        self.assertEqual(seen.header_names(), REQUEST_FIELDS + [b"Proxy-Authorization"])
        self.assertEqual(seen.header("Proxy-Authorization"), credentials)
        with TestCA() as ca:
            context = server_context(*ca.issue("server", [f"DNS:{API_HOST}"]))
            origin = self.serve(ssl_context=context)
            proxy = self.recording_proxy({f"{API_HOST}:8443": ("127.0.0.1", origin.port)})
            proxy_url = proxy.url.replace("http://", "http://us%25er:pa%20ss%40word@")
            result = self.publish(f"https://{API_HOST}:8443/api/v1", HTTPS_PROXY=proxy_url,
                                  SSL_CERT_FILE=ca.ca_file)
        tunnelled = self.assert_created_at_origin(result, origin)
        (connect,) = proxy.requests
        self.assertEqual(connect.header("Proxy-Authorization"), credentials)
        for at_origin in (request, tunnelled):
            self.assertIsNone(at_origin.header("Proxy-Authorization"))
            self.assertNotIn(b"Proxy-Authorization", at_origin.raw)

    def test_proxy_is_not_used(self):
        alias, alias_address = loopback_alias()
        cases = [
            ("localhost", "localhost", "127.0.0.1", {"HTTP_PROXY": None}),
            ("loopback address", "127.0.0.1", "127.0.0.1", {"HTTP_PROXY": None}),
            ("other loopback address", "127.0.0.2", "127.0.0.2", {"HTTP_PROXY": None}),
            ("HTTPS_PROXY for an http URL", alias, alias_address, {"HTTPS_PROXY": None}),
            ("host in NO_PROXY", alias, alias_address, {"HTTP_PROXY": None, "NO_PROXY": f"other, {alias.upper()}"}),
            ("everything in no_proxy", alias, alias_address, {"HTTP_PROXY": None, "no_proxy": "*"}),
        ]
        for name, host, address, variables in cases:
            with self.subTest(name):
                origin = self.serve(host=address)
                proxy = self.recording_proxy({})
                env = {key: value or proxy.url for key, value in variables.items()}
                result = self.publish(f"http://{host}:{origin.port}/api/v1", **env)
                self.assert_created_at_origin(result, origin)
                self.assertEqual(proxy.requests, [])

    def test_http_proxy_is_refused_under_cgi(self):
        origin = self.serve()
        proxy = self.recording_proxy({})
        base = f"http://localhost:{origin.port}/api/v1"
        self.assertFails(self.publish(base, HTTP_PROXY=proxy.url, REQUEST_METHOD="POST"),
                         f'send request: Post "{base}/triggers": '
                         "refusing to use HTTP_PROXY as a proxy in a CGI process (REQUEST_METHOD is set)")
        self.assertEqual(origin.requests, [])
        self.assertEqual(proxy.requests, [])

    def test_proxy_value_that_is_not_a_url(self):
        base = f"http://{API_HOST}:8080/api/v1"
        cases = [("http://proxy host:3128", "http://proxy host:3128"),
                 # The proxy's password is a secret too.
                 ("http://me:s3cret@proxy host:3128", "http://me:***@proxy host:3128")]
        for value, shown in cases:
            with self.subTest(value=value):
                self.assertFails(self.publish(base, HTTP_PROXY=value),
                                 f'send request: Post "{base}/triggers": invalid proxy address "{shown}": '
                                 f'parse "{shown}": invalid character " " in host name')


    def test_proxy_without_a_port_is_reached_on_the_default_port_of_its_scheme(self):
        origin = self.serve()
        address = "127.0.0.7"
        try:
            proxy = RecordingProxy({f"{API_HOST}:8080": ("127.0.0.1", origin.port)}, host=address, port=80)
        except OSError as err:
            self.skipTest(f"cannot listen on {address}:80: {err}")
        proxy.start()
        self.addCleanup(proxy.stop)
        for value in (address, f"http://{address}"):
            with self.subTest(value=value):
                result = self.publish(f"http://{API_HOST}:8080/api/v1", HTTP_PROXY=value)
                self.assertRun(result, stdout=CREATED_REPORT)
                self.assertEqual(proxy.requests[-1].request_line,
                                 f"POST http://{API_HOST}:8080/api/v1/triggers HTTP/1.1".encode())
                origin.script = [reply(201, CREATED)] * 2

    def test_unreachable_proxy_is_named_in_the_message(self):
        port = closed_port()
        base = f"http://{API_HOST}:8080/api/v1"
        self.assertFails(self.publish(base, HTTP_PROXY=f"http://127.0.0.1:{port}"),
                         f'send request: Post "{base}/triggers": proxy: connect to 127.0.0.1:{port}: connection refused')


    def test_tunnel_refused_by_the_proxy(self):
        proxy = self.recording_proxy({})
        base = f"https://{API_HOST}:8443/api/v1"
        self.assertFails(self.publish(base, HTTPS_PROXY=proxy.url),
                         f'send request: Post "{base}/triggers": proxy: CONNECT tunnel failed, response 502')
        (connect,) = proxy.requests
        self.assertEqual(connect.request_line, f"CONNECT {API_HOST}:8443 HTTP/1.1".encode())
        assert_no_token(self, connect)


if __name__ == "__main__":
    unittest.main()
