"""Redirect chains against real servers on two loopback hosts (127.0.0.1 and
127.0.0.2): which requests each hop receives, with which method, body and
headers; where the token headers may travel; the Referer; the chain limit."""

import unittest

from publish_support import (CREATED, CREATED_REPORT, MANIFEST, PublishTestCase,
                             assert_no_token, assert_token_headers)
from servers.http_server import ScriptedServer, redirect, reply
from servers.tls_ca import TestCA, server_context


def header_names(request):
    return sorted(name.lower() for name in request.header_names())


POST_HEADERS = sorted([b"host", b"user-agent", b"content-length", b"authorization", b"content-type",
                       b"x-agent-service-token", b"accept-encoding"])


class RedirectTest(PublishTestCase):

    def serve(self, script, host="127.0.0.1", ssl_context=None):
        server = ScriptedServer(script, host=host, ssl_context=ssl_context).start()
        self.addCleanup(server.stop)
        return server

    def test_303_continues_with_a_get_without_body_and_content_type(self):
        a = self.serve([redirect(303, "/api/v1/triggers/trg-001"), reply(200, CREATED)])
        result = self.publish(a.url("/api/v1"))
        self.assertRun(result, stdout=CREATED_REPORT)
        first, second = a.requests
        self.assertEqual(first.request_line, b"POST /api/v1/triggers HTTP/1.1")
        self.assertEqual(first.body, MANIFEST)
        self.assertEqual(header_names(first), POST_HEADERS)
        self.assertEqual(second.request_line, b"GET /api/v1/triggers/trg-001 HTTP/1.1")
        self.assertEqual(second.body, b"")
        self.assertEqual(header_names(second), sorted([b"host", b"user-agent", b"authorization", b"referer",
                                                       b"x-agent-service-token", b"accept-encoding"]))
        assert_token_headers(self, second)
        self.assertEqual(second.header("Referer"), a.url("/api/v1/triggers").encode())

    def test_301_and_302_also_turn_into_get(self):
        for status in (301, 302):
            with self.subTest(status=status):
                a = self.serve([redirect(status, "/moved"), reply(201, CREATED)])
                self.assertRun(self.publish(a.url("/api/v1")), stdout=CREATED_REPORT)
                self.assertEqual(a.requests[1].request_line, b"GET /moved HTTP/1.1")
                self.assertIsNone(a.requests[1].header("Content-Type"))
                self.assertIsNone(a.requests[1].header("Content-Length"))

    def test_307_and_308_repeat_the_post_with_its_body(self):
        for status in (307, 308):
            with self.subTest(status=status):
                a = self.serve([redirect(status, "/api/v2/triggers"), reply(201, CREATED)])
                self.assertRun(self.publish(a.url("/api/v1")), stdout=CREATED_REPORT)
                second = a.requests[1]
                self.assertEqual(second.request_line, b"POST /api/v2/triggers HTTP/1.1")
                self.assertEqual(second.body, MANIFEST)
                self.assertEqual(second.header("Content-Length"), b"78")
                self.assertEqual(second.header("Content-Type"), b"application/json")
                assert_token_headers(self, second)

    def test_a_get_stays_a_get_after_a_later_307(self):
        a = self.serve([redirect(303, "/one"), redirect(307, "/two"), reply(201, CREATED)])
        self.assertRun(self.publish(a.url("/api/v1")), stdout=CREATED_REPORT)
        third = a.requests[2]
        self.assertEqual(third.request_line, b"GET /two HTTP/1.1")
        self.assertEqual(third.body, b"")
        self.assertIsNone(third.header("Content-Type"))
        assert_token_headers(self, third)

    def test_token_headers_are_not_sent_to_another_host_nor_restored(self):
        a = self.serve(None)
        b = self.serve([redirect(307, a.url("/back"))], host="127.0.0.2")
        a.script = [redirect(308, b.url("/elsewhere/triggers")), reply(201, CREATED)]
        self.assertRun(self.publish(a.url("/api/v1")), stdout=CREATED_REPORT)
        first, back = a.requests
        (elsewhere,) = b.requests
        assert_token_headers(self, first)
        self.assertEqual(elsewhere.request_line, b"POST /elsewhere/triggers HTTP/1.1")
        self.assertEqual(elsewhere.body, MANIFEST)
        self.assertEqual(elsewhere.header("Referer"), a.url("/api/v1/triggers").encode())
        assert_no_token(self, elsewhere)
        # Back on the first host: the headers stay dropped.
        self.assertEqual(back.request_line, b"POST /back HTTP/1.1")
        self.assertEqual(back.body, MANIFEST)
        self.assertEqual(back.header("Referer"), b.url("/elsewhere/triggers").encode())
        assert_no_token(self, back)

    def test_same_host_on_another_port_keeps_the_token_headers(self):
        other = self.serve([reply(201, CREATED)])
        a = self.serve([redirect(308, other.url("/api/v1/triggers"))])
        self.assertRun(self.publish(a.url("/api/v1")), stdout=CREATED_REPORT)
        assert_token_headers(self, other.requests[0])

    def test_subdomain_of_the_first_host_keeps_the_token_headers(self):
        # Names under localhost resolve to loopback in the transport itself.
        a = self.serve(None)
        a.script = [redirect(307, f"http://api.localhost:{a.port}/sub"), redirect(308, "/deeper"),
                    reply(201, CREATED)]
        self.assertRun(self.publish(f"http://localhost:{a.port}/api/v1"), stdout=CREATED_REPORT)
        first, sub, deeper = a.requests
        self.assertEqual(sub.request_line, b"POST /sub HTTP/1.1")
        self.assertEqual(sub.header("Host"), f"api.localhost:{a.port}".encode())
        self.assertEqual(deeper.header("Referer"), f"http://api.localhost:{a.port}/sub".encode())
        for request in a.requests:
            assert_token_headers(self, request)
            self.assertEqual(request.body, MANIFEST)

    def test_parent_domain_of_the_first_host_is_another_host(self):
        a = self.serve(None)
        a.script = [redirect(307, f"http://localhost:{a.port}/parent"), reply(201, CREATED)]
        self.assertRun(self.publish(f"http://api.localhost:{a.port}/api/v1"), stdout=CREATED_REPORT)
        first, parent = a.requests
        assert_token_headers(self, first)
        self.assertEqual(parent.request_line, b"POST /parent HTTP/1.1")
        assert_no_token(self, parent)

    def test_host_name_in_capitals_is_another_host(self):
        a = self.serve(None)
        a.script = [redirect(307, f"http://LOCALHOST:{a.port}/upper"), reply(201, CREATED)]
        self.assertRun(self.publish(f"http://localhost:{a.port}/api/v1"), stdout=CREATED_REPORT)
        first, upper = a.requests
        assert_token_headers(self, first)
        self.assertEqual(upper.request_line, b"POST /upper HTTP/1.1")
        self.assertEqual(upper.header("Host"), f"LOCALHOST:{a.port}".encode())
        assert_no_token(self, upper)

    def test_referer_leaves_out_the_user_information(self):
        a = self.serve([redirect(303, "/next"), reply(201, CREATED)])
        base = f"http://alice:s3cret@127.0.0.1:{a.port}/api/v1"
        self.assertRun(self.publish(base), stdout=CREATED_REPORT)
        self.assertEqual(a.requests[1].header("Referer"), a.url("/api/v1/triggers").encode())
        for request in a.requests:
            self.assertNotIn(b"alice", request.raw)
            self.assertNotIn(b"s3cret", request.raw)

    def test_no_referer_and_no_token_from_https_to_http(self):
        with TestCA() as ca:
            cert, key = ca.issue("server", ["IP:127.0.0.1", "DNS:localhost"])
            plain = self.serve([reply(201, CREATED)])
            secure = self.serve([redirect(307, plain.url("/plain/triggers"))], ssl_context=server_context(cert, key))
            result = self.publish(secure.url("/api/v1"), SSL_CERT_FILE=ca.ca_file)
        self.assertRun(result, stdout=CREATED_REPORT)
        (hop,) = plain.requests
        self.assertEqual(hop.request_line, b"POST /plain/triggers HTTP/1.1")
        self.assertIsNone(hop.header("Referer"))
        # Same host, but the token would cross the network in the clear.
        assert_no_token(self, hop)

    def test_ten_requests_then_the_chain_stops(self):
        a = self.serve(lambda request, number: redirect(302, f"/hop/{number + 1}"))
        result = self.publish(a.url("/api/v1"))
        self.assertFails(result, 'send request: Post "/hop/10": stopped after 10 redirects')
        self.assertEqual(len(a.requests), 10)
        self.assertEqual([r.target for r in a.requests[1:]], [f"/hop/{n}".encode() for n in range(1, 10)])

    def test_nine_redirects_are_followed(self):
        a = self.serve(lambda request, number: redirect(307, f"/hop/{number + 1}") if number < 9
                       else reply(201, CREATED))
        self.assertRun(self.publish(a.url("/api/v1")), stdout=CREATED_REPORT)
        self.assertEqual(len(a.requests), 10)
        for request in a.requests:
            assert_token_headers(self, request)
            self.assertEqual(request.body, MANIFEST)

    def test_redirect_without_location_is_the_final_answer(self):
        a = self.serve([reply(302, b"moved, but not saying where\n")])
        self.assertFails(self.publish(a.url("/api/v1")), "server returned HTTP 302: moved, but not saying where")
        self.assertEqual(len(a.requests), 1)

    def test_location_that_is_no_url_ends_the_chain(self):
        a = self.serve([redirect(307, "http://bad host/x")])
        self.assertFails(self.publish(a.url("/api/v1")),
                         f'send request: Post "{a.url("/api/v1/triggers")}": failed to parse Location header '
                         '"http://bad host/x": invalid character " " in host name')
        self.assertEqual(len(a.requests), 1)


if __name__ == "__main__":
    unittest.main()
