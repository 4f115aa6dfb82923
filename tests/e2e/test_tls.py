"""HTTPS against real TLS servers on loopback, with certificates made at test
time: a CA trusted through SSL_CERT_FILE or SSL_CERT_DIR, an untrusted CA, a
self-signed certificate, a certificate for another host name, and a plain
HTTP server behind an https URL."""

import os
import shutil
import ssl
import subprocess
import unittest

from harness import WINDOWS
from publish_support import CREATED, CREATED_REPORT, MANIFEST, PublishTestCase, assert_token_headers
from servers.http_server import ScriptedServer, reply
from servers.listener import Listener
from servers.tls_ca import TestCA, server_context

LOOPBACK_SANS = ["IP:127.0.0.1", "DNS:localhost"]


class PlainAnswerServer(Listener):
    """Answers whatever arrives on a connection with a plain HTTP 400 and
    closes it, as an HTTP server does with a TLS client hello."""

    def __init__(self):
        super().__init__()
        self.connections = 0

    def _accepted(self, conn):
        # One connection at a time, on the accepting thread.
        with conn:
            self.connections += 1
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


class TlsTest(PublishTestCase):

    def setUp(self):
        super().setUp()
        self.ca = TestCA()
        self.addCleanup(self.ca.close)

    def serve(self, context, script=None):
        server = ScriptedServer(script if script is not None else [reply(201, CREATED)],
                                ssl_context=context).start()
        self.addCleanup(server.stop)
        return server

    def failure(self, server, cause):
        return f'send request: Post "{server.url("/api/v1/triggers")}": {cause}'

    def test_certificate_of_a_ca_trusted_through_ssl_cert_file(self):
        context = server_context(*self.ca.issue("server", LOOPBACK_SANS))
        server = self.serve(context, [reply(201, CREATED), reply(201, CREATED)])
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                base = f"https://{host}:{server.port}/api/v1"
                result = self.publish(base, SSL_CERT_FILE=self.ca.ca_file)
                self.assertRun(result, stdout=CREATED_REPORT)
                request = server.requests[-1]
                self.assertEqual(request.request_line, b"POST /api/v1/triggers HTTP/1.1")
                self.assertEqual(request.header("Host"), f"{host}:{server.port}".encode())
                self.assertEqual(request.body, MANIFEST)
                assert_token_headers(self, request)

    def test_certificate_of_a_ca_trusted_through_ssl_cert_dir(self):
        context = server_context(*self.ca.issue("server", LOOPBACK_SANS))
        server = self.serve(context)
        trusted = self.path("certs")
        os.makedirs(trusted)
        shutil.copy(self.ca.ca_file, trusted)
        subprocess.run([self.ca.openssl, "rehash", trusted], check=True, capture_output=True)
        result = self.publish(server.url("/api/v1"), SSL_CERT_DIR=trusted)
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(len(server.requests), 1)

    def test_tls_1_2_and_1_3_are_both_spoken(self):
        cert, key = self.ca.issue("server", LOOPBACK_SANS)
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            with self.subTest(version=version):
                if WINDOWS and version == ssl.TLSVersion.TLSv1_3:
                    self.skipTest("Linux only for now: the Windows transport speaks TLS 1.2 (TLS 1.3 needs "
                                  "Schannel's SCH_CREDENTIALS, which wine lacks)")
                context = server_context(cert, key)
                context.minimum_version = context.maximum_version = version
                server = self.serve(context)
                result = self.publish(server.url("/api/v1"), SSL_CERT_FILE=self.ca.ca_file)
                self.assertRun(result, stdout=CREATED_REPORT)
                self.assertEqual(server.requests[0].tls_version, version.name.replace("_", "."))

    def test_untrusted_certificates_are_refused_before_anything_is_sent(self):
        signed_by_ca = self.ca.issue("server", LOOPBACK_SANS)
        self_signed = self.ca.self_signed("self", LOOPBACK_SANS)
        cases = [
            ("self-signed, system trust store", self_signed, {}),
            ("self-signed, test CA trusted", self_signed, {"SSL_CERT_FILE": self.ca.ca_file}),
            ("test CA not trusted", signed_by_ca, {}),
        ]
        for name, (cert, key), extra in cases:
            with self.subTest(name):
                server = self.serve(server_context(cert, key))
                result = self.publish(server.url("/api/v1"), **extra)
                self.assertFails(result, self.failure(
                    server, "tls: failed to verify certificate: x509: certificate signed by unknown authority"))
                self.assertEqual(server.requests, [])

    def test_certificate_for_another_host_name_is_refused(self):
        server = self.serve(server_context(*self.ca.issue("wrong", ["DNS:wrong.example", "IP:127.0.0.9"])))
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                url = f"https://{host}:{server.port}/api/v1"
                result = self.publish(url, SSL_CERT_FILE=self.ca.ca_file)
                self.assertFails(result, f'send request: Post "{url}/triggers": tls: failed to verify certificate: '
                                         "x509: certificate is not valid for this host name")
                self.assertEqual(server.requests, [])

    def test_plain_http_server_behind_an_https_url(self):
        with PlainAnswerServer() as server:
            url = f"https://127.0.0.1:{server.port}/api/v1"
            result = self.publish(url)
        self.assertFails(result, f'send request: Post "{url}/triggers": '
                                 "http: server gave HTTP response to HTTPS client")
        self.assertEqual(server.connections, 1)


if __name__ == "__main__":
    unittest.main()
