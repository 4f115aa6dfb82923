"""How the answer travels: gzip, bodies cut short, the time limit, the
client's own refusals and the messages that name the URL."""

import os
import time
import unittest

from harness import BIN, WINDOWS
from publish_support import CREATED, CREATED_REPORT, PublishTestCase, closed_port
from servers.http_server import Close, Hang, Pause, ScriptedServer, gzip_bytes, raw, redirect, reply

# On Linux the tests' build makes the tool with a TLS handshake limit of
# 1.5 s (tests/CMakeLists.txt); the Windows build has its 10 s alone.
SHORT_HANDSHAKE_BIN = os.path.join(os.path.dirname(BIN), "orvanta-trigger-short-handshake")
HANDSHAKE_LIMIT = (None, 10.0) if WINDOWS else (SHORT_HANDSHAKE_BIN, 1.5)

AWAITING_HEADERS = " (client time limit exceeded while awaiting headers)"
READING_BODY = " (client time limit or cancellation while reading body)"



class GzipTest(PublishTestCase):
    def answer(self, *replies):
        with ScriptedServer(list(replies)) as server:
            result = self.publish(server.url("/api/v1"))
        return result, server

    def test_gzip_body_is_decoded(self):
        for coding in ["gzip", "GZip"]:
            with self.subTest(coding=coding):
                result, _ = self.answer(reply(201, gzip_bytes(CREATED), headers=[("Content-Encoding", coding)]))
                self.assertRun(result, stdout=CREATED_REPORT)

    def test_gzip_in_pieces_and_members(self):
        packed = gzip_bytes(CREATED[:30]) + gzip_bytes(CREATED[30:])
        answer = raw(b"HTTP/1.1 201 Created\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
                     *[b"%x\r\n%s\r\n" % (1, packed[i:i + 1]) for i in range(len(packed))], b"0\r\n\r\n")
        result, _ = self.answer(answer)
        self.assertRun(result, stdout=CREATED_REPORT)

    def test_other_codings(self):
        # identity changes nothing, x-gzip is gzip (RFC 9110 §8.4.1.3), and
        # a coding the client did not ask for is refused by name.
        result, _ = self.answer(reply(201, CREATED, headers=[("Content-Encoding", "identity")]))
        self.assertRun(result, stdout=CREATED_REPORT)
        result, _ = self.answer(reply(201, gzip_bytes(CREATED), headers=[("Content-Encoding", "x-gzip")]))
        self.assertRun(result, stdout=CREATED_REPORT)
        result, _ = self.answer(reply(201, CREATED, headers=[("Content-Encoding", "compress")]))
        self.assertFails(result, 'read response: unsupported content coding "compress"')

    def test_broken_gzip(self):
        good = gzip_bytes(CREATED)
        bad_crc = good[:-8] + bytes([good[-8] ^ 0xFF]) + good[-7:]
        cases = [
            (CREATED, "read response: gzip: invalid header"),
            (good[:-3], "read response: unexpected EOF"),
            (good[:5], "read response: unexpected EOF"),
            (bad_crc, "read response: gzip: invalid checksum"),
            (good + b"trailing garbage", "read response: gzip: invalid header"),
            (good[:10] + b"\xff" * 20, "read response: gzip: corrupt compressed data"),
        ]
        for body, message in cases:
            with self.subTest(message=message, body=body[:12]):
                result, _ = self.answer(reply(201, body, headers=[("Content-Encoding", "gzip")]))
                self.assertFails(result, message)

    def test_empty_gzip_body_is_an_empty_body(self):
        result, _ = self.answer(reply(200, b"", headers=[("Content-Encoding", "gzip")]))
        self.assertFails(result, "decode response: empty response body")


class CutShortTest(PublishTestCase):
    def test_body_shorter_than_announced(self):
        answers = [raw(b"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n" + CREATED[:10], Close()),
                   raw(b"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" + CREATED[:5] + b"\r\n",
                       Close())]
        for answer in answers:
            with self.subTest(head=answer.steps[0][:45]), ScriptedServer([answer]) as server:
                self.assertFails(self.publish(server.url("/api/v1")), "read response: unexpected EOF")

    def test_connection_closed_without_answer(self):
        with ScriptedServer([raw(Close())]) as server:
            endpoint = server.url("/api/v1/triggers")
            self.assertFails(self.publish(server.url("/api/v1")),
                             'send request: Post "%s": server closed the connection without sending a response'
                             % endpoint)

    def test_nothing_listening(self):
        port = closed_port()
        self.assertFails(self.publish(f"http://127.0.0.1:{port}/api"),
                         f'send request: Post "http://127.0.0.1:{port}/api/triggers": '
                         f"connect to 127.0.0.1:{port}: connection refused")

    def test_password_is_hidden_in_messages(self):
        port = closed_port()
        self.assertFails(self.publish(f"HTTP://user:pa%20ss@127.0.0.1:{port}"),
                         f'send request: Post "http://user:***@127.0.0.1:{port}/triggers": '
                         f"connect to 127.0.0.1:{port}: connection refused")


class TimeLimitTest(PublishTestCase):
    def test_silent_server(self):
        with ScriptedServer([raw(Hang())]) as server:
            started = time.monotonic()
            result = self.publish(server.url("/api/v1"), "--timeout", "1s")
            elapsed = time.monotonic() - started
        self.assertFails(result, 'send request: Post "%s": context deadline exceeded%s'
                         % (server.url("/api/v1/triggers"), AWAITING_HEADERS))
        self.assertGreaterEqual(elapsed, 1.0)

    def test_interim_response_then_silence(self):
        with ScriptedServer([raw(b"HTTP/1.1 100 Continue\r\n\r\n", Hang())]) as server:
            result = self.publish(server.url("/api/v1"), "--timeout", "500ms")
        self.assertFails(result, 'send request: Post "%s": context deadline exceeded%s'
                         % (server.url("/api/v1/triggers"), AWAITING_HEADERS))

    def test_body_stalls_past_the_deadline(self):
        answer = raw(b"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n" + CREATED[:10], Hang())
        with ScriptedServer([answer]) as server:
            result = self.publish(server.url("/api/v1"), "--timeout", "1s")
        self.assertFails(result, "read response: context deadline exceeded" + READING_BODY)

    def test_slow_answer_within_the_limit(self):
        answer = raw(b"HTTP/1.1 201 Created\r\nContent-Length: %d\r\n\r\n" % len(CREATED), Pause(0.3), CREATED)
        for timeout in ["5s", "0", "-1s"]:
            with self.subTest(timeout=timeout), ScriptedServer([answer]) as server:
                self.assertRun(self.publish(server.url("/api/v1"), "--timeout", timeout), stdout=CREATED_REPORT)


class HopTimeTest(PublishTestCase):
    def test_one_deadline_covers_every_hop(self):
        # The first hop uses up two thirds of the limit; a deadline per hop
        # would give the second hop another 1.5 s and end after 2.5 s.
        answers = [raw(Pause(1.0), b"HTTP/1.1 307 Temporary Redirect\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n"),
                   raw(Hang())]
        with ScriptedServer(answers) as server:
            started = time.monotonic()
            result = self.publish(server.url("/api/v1"), "--timeout", "1.5s")
            elapsed = time.monotonic() - started
        self.assertFails(result, 'send request: Post "%s": context deadline exceeded%s'
                         % (server.url("/second"), AWAITING_HEADERS))
        self.assertLess(elapsed, 2.2)

    def test_redirect_body_is_not_waited_for(self):
        stalled = raw(b"HTTP/1.1 308 Permanent Redirect\r\nLocation: /next\r\nContent-Length: 1000\r\n\r\npart", Hang())
        with ScriptedServer([stalled, reply(201, CREATED)]) as server:
            result = self.publish(server.url("/api/v1"), "--timeout", "3s")
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual([r.request_line for r in server.requests],
                         [b"POST /api/v1/triggers HTTP/1.1", b"POST /next HTTP/1.1"])

    def test_gzip_answer_after_a_redirect(self):
        answers = [redirect(303, "/created"), reply(200, gzip_bytes(CREATED), headers=[("Content-Encoding", "gzip")])]
        with ScriptedServer(answers) as server:
            self.assertRun(self.publish(server.url("/api/v1")), stdout=CREATED_REPORT)


class HandshakeTimeTest(PublishTestCase):
    """A server that takes the connection but never answers the TLS hello."""

    def test_handshake_limit_without_overall_limit(self):
        binary, limit = HANDSHAKE_LIMIT
        with ScriptedServer([]) as server:
            started = time.monotonic()
            result = self.publish(server.url("/api", scheme="https"), "--timeout", "0", binary=binary)
            elapsed = time.monotonic() - started
        self.assertFails(result, 'send request: Post "%s": tls: handshake time limit exceeded'
                         % server.url("/api/triggers", scheme="https"))
        self.assertGreaterEqual(elapsed, limit)

    def test_overall_limit_shorter_than_the_handshake_limit(self):
        with ScriptedServer([]) as server:
            result = self.publish(server.url("/api", scheme="https"), "--timeout", "1s")
        self.assertFails(result, 'send request: Post "%s": context deadline exceeded%s'
                         % (server.url("/api/triggers", scheme="https"), AWAITING_HEADERS))


class HostileAnswerTest(PublishTestCase):
    """Answers no API gives, which must end in a message, never a crash."""

    def test_response_heads_up_to_ten_mebibytes(self):
        # One long field is taken; a head over 10 MiB in all is refused.
        with ScriptedServer([reply(201, CREATED, headers=[("X-Big", "a" * 200_000)])]) as server:
            self.assertRun(self.publish(server.url("/api/v1")), stdout=CREATED_REPORT)
        big = [("X-Big", "a" * 1_000_000)] * 11
        with ScriptedServer([reply(201, CREATED, headers=big)]) as server:
            self.assertFails(self.publish(server.url("/api/v1")),
                             'send request: Post "%s": read from %s: too large response headers'
                             % (server.url("/api/v1/triggers"), server.authority))

    def test_many_interim_responses_before_the_answer(self):
        answer = reply(201, CREATED, interim=[(100, [])] * 2000 + [(103, [("Link", "</a>")])] * 100)
        with ScriptedServer([answer]) as server:
            self.assertRun(self.publish(server.url("/api/v1")), stdout=CREATED_REPORT)

    def test_bytes_that_are_not_utf8(self):
        with ScriptedServer([reply(400, b"bad \xff\xfe body\r\n")]) as server:
            self.assertFails(self.publish(server.url("/api/v1")), b"server returned HTTP 400: bad \xff\xfe body")
        body = b'{"id":"\xff","service_name":"a\xc3"}'
        with ScriptedServer([reply(201, body)]) as server:
            self.assertRun(self.publish(server.url("/api/v1")),
                           stdout=b"Trigger created successfully.\nprofile: default\nid: \xef\xbf\xbd\n"
                                  b"service_name: a\xef\xbf\xbd\nmethods_of_invocation: []\n\nresponse:\n"
                                  b'{\n  "id": "\xff",\n  "service_name": "a\xc3"\n}\n')


class EndpointTest(PublishTestCase):
    def test_endpoints_refused_before_sending(self):
        cases = [
            ("ftp://example.test/x", 'send request: Post "ftp://example.test/x/triggers": '
                                     'unsupported protocol scheme "ftp"'),
            ("api/v1", 'send request: Post "api/v1/triggers": unsupported protocol scheme ""'),
            ("localhost:8080", 'send request: Post "localhost:8080/triggers": '
                               'unsupported protocol scheme "localhost"'),
            ("http:///api", 'send request: Post "http:///api/triggers": http: no Host in request URL'),
            ("127.0.0.1:8080", 'build request: parse "127.0.0.1:8080/triggers": '
                               "first path segment in URL cannot contain colon"),
            ("http://a b/", 'build request: parse "http://a b/triggers": invalid character " " in host name'),
            ("http://h:80a/", 'build request: parse "http://h:80a/triggers": invalid port ":80a" after host'),
            ("http://h:65536/", 'send request: Post "http://h:65536/triggers": connect to h:65536: invalid port'),
            ("http://h/a\r\nX-Injected: 1", 'build request: parse "http://h/a\\r\\nX-Injected: 1/triggers": '
                                             "invalid control character in URL"),
            ("http://me:s3cret@h:80a/", 'build request: parse "http://me:***@h:80a/triggers": '
                                        'invalid port ":80a" after host'),
        ]
        for base, message in cases:
            with self.subTest(base=base):
                self.assertFails(self.publish(base), message)


if __name__ == "__main__":
    unittest.main()
