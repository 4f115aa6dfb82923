"""The handshake, the same on both systems: an ALPN protocol the client did
not offer is refused; a server's request to negotiate again is declined and
the exchange goes on; bytes that are not TLS in
answer to the hello fail at once, not at the handshake's 10-second limit;
a certificate message over 100 KiB is refused. The servers write their
records themselves (servers/tls_records.py)."""

import time
import unittest

from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.alpn_server import AlpnServer
from servers.tls_ca import TestCA
from servers.tls_records import RecordServer, before_handshake, close_notify, data, hang, hello_request, raw

FRAMED = b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(CREATED)
UNTIL_CLOSE = b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"


class TlsHandshakeTest(PublishTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ca = TestCA()
        cls.cert, cls.key = cls.ca.issue("server", ["IP:127.0.0.1", "DNS:localhost"])

    @classmethod
    def tearDownClass(cls):
        cls.ca.close()
        super().tearDownClass()

    def publish_to(self, server, *extra):
        return self.publish(f"https://127.0.0.1:{server.port}/api/v1", *extra, SSL_CERT_FILE=self.ca.ca_file)

    def failure(self, server, cause):
        return f'send request: Post "https://127.0.0.1:{server.port}/api/v1/triggers": {cause}'

    def test_a_request_to_negotiate_again_is_declined(self):
        cases = [
            ("before the response", [hello_request(), data(FRAMED + CREATED), hang()]),
            ("inside the body", [data(FRAMED + CREATED[:5]), hello_request(), data(CREATED[5:]), hang()]),
            ("twice, before an until-close body",
             [hello_request(), hello_request(), data(UNTIL_CLOSE + CREATED), close_notify(), hang()]),
        ]
        for name, script in cases:
            with self.subTest(name):
                with RecordServer(self.cert, self.key, script) as server:
                    result = self.publish_to(server, "--timeout", "5s")
                self.assertRun(result, stdout=CREATED_REPORT)
                self.assertEqual(len(server.requests), 1)

    def test_an_answer_that_is_not_tls_fails_at_once(self):
        cases = [
            ("an SSH banner", b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"),
            ("zero bytes", b"\x00" * 16),
            ("a handshake record of another protocol version", b"\x16\x09\x01\x00\x10" + b"\x00" * 16),
            ("a record of application data first", b"\x17\x03\x03\x00\x04abcd"),
        ]
        for name, answer in cases:
            with self.subTest(name):
                with RecordServer(self.cert, self.key, [before_handshake(), raw(answer), hang()]) as server:
                    started = time.monotonic()
                    result = self.publish_to(server, "--timeout", "30s")
                    elapsed = time.monotonic() - started
                self.assertFails(result, self.failure(server, "tls: handshake failed: server's answer is not TLS"))
                # Well before the handshake's own limit of 10 seconds.
                self.assertLess(elapsed, 5)

    def test_a_protocol_not_offered_is_refused(self):
        for protocol in (b"spdy/3", b"h3", b"http/1.0", b"h2c"):
            with self.subTest(protocol):
                with AlpnServer(self.cert, self.key, protocol) as server:
                    result = self.publish_to(server, "--timeout", "5s")
                self.assertFails(result, self.failure(server, "tls: handshake failed: bad extension"))

    def test_a_certificate_message_over_the_limit_is_refused(self):
        # About 120 kB of names: over the 100 KiB that both systems take.
        names = [f"DNS:host-{i:05d}-{'x' * 40}.localhost" for i in range(2200)]
        cert, key = self.ca.issue("large", ["IP:127.0.0.1"] + names, common_name="large")
        with RecordServer(cert, key, [data(FRAMED + CREATED), hang()]) as server:
            result = self.publish_to(server, "--timeout", "5s")
        self.assertFails(result, self.failure(server, "tls: handshake failed: excessive message size"))
        self.assertEqual(server.requests, [])

    def test_a_certificate_message_under_the_limit_is_taken(self):
        names = [f"DNS:host-{i:05d}-{'x' * 40}.localhost" for i in range(1400)]
        cert, key = self.ca.issue("largish", ["IP:127.0.0.1"] + names, common_name="largish")
        with RecordServer(cert, key, [data(FRAMED + CREATED), hang()]) as server:
            result = self.publish_to(server, "--timeout", "5s")
        self.assertRun(result, stdout=CREATED_REPORT)


if __name__ == "__main__":
    unittest.main()
