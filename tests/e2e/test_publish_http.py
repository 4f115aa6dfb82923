"""Publishing for real: the exact request the server receives, and what the
tool makes of every kind of answer."""

import unittest

from harness import TOKEN, WINDOWS
from publish_support import (MANIFEST, CREATED, CREATED_REPORT, PublishTestCase, expected_head)
from servers.http_server import ScriptedServer, reply
from servers.recording_proxy import RecordingProxy


class WireRequestTest(PublishTestCase):
    def test_worked_example_request_and_report(self):
        with ScriptedServer([reply(201, CREATED)]) as server:
            result = self.publish(server.url("/api/v1"))
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(len(server.requests), 1)
        self.assertEqual(server.requests[0].raw,
                         expected_head(b"/api/v1/triggers", server.authority.encode(), 78) + MANIFEST)

    def test_trailing_slashes_and_fragment_of_the_base_url(self):
        cases = [("/api///", b"/api/triggers"), ("/api#x", b"/api"), ("", b"/triggers"),
                 ("/a%20b?q=1", b"/a%20b?q=1/triggers")]
        for path, target in cases:
            with self.subTest(path=path), ScriptedServer([reply(201, CREATED)]) as server:
                result = self.publish(server.url(path))
                self.assertRun(result, stdout=CREATED_REPORT)
                self.assertEqual(server.requests[0].request_line, b"POST " + target + b" HTTP/1.1")

    def test_user_information_is_sent_nowhere(self):
        with ScriptedServer([reply(201, CREATED)]) as server:
            result = self.publish(f"http://someone:secret@{server.authority}/api/v1")
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(server.requests[0].raw,
                         expected_head(b"/api/v1/triggers", server.authority.encode(), 78) + MANIFEST)

    def test_scheme_in_capitals_is_used_in_lower_case(self):
        with ScriptedServer([reply(201, CREATED)]) as server:
            result = self.publish(f"HTTP://{server.authority}/api/v1")
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(len(server.requests), 1)

    def test_large_body_is_announced_not_chunked_and_expects_nothing(self):
        name = "svc-" + "x" * (2 * 1024 * 1024)
        self.write("big.json", '{"service_name":"%s"}' % name)
        body = ('{"service_name":"%s","methods_of_invocation":[]}' % name).encode()
        answer = b'{"id":"big","service_name":"s","methods_of_invocation":[]}'
        with ScriptedServer([reply(201, answer)]) as server:
            result = self.publish(server.url("/api/v1"), "--manifest", self.path("big.json"))
        self.assertEqual(result.status, 0, result)
        request = server.requests[0]
        self.assertEqual(request.head, expected_head(b"/api/v1/triggers", server.authority.encode(), len(body)))
        self.assertEqual(request.body, body)

    def test_token_with_a_control_character_is_refused_before_connecting(self):
        cases = [TOKEN + "\x01", "a\nb" + TOKEN, TOKEN + "\x7f", TOKEN + "\rX-Injected: 1"]
        for token in cases:
            with self.subTest(token=token), ScriptedServer([]) as server:
                result = self.publish(server.url("/api/v1"), token=token)
                self.assertFails(result, 'send request: Post "%s": refused header "Authorization": '
                                 'its value holds a control character' % server.url("/api/v1/triggers"))
                self.assertEqual(server.connections, 0)

    def test_token_with_a_tab_inside_is_sent(self):
        token = "abc\tdef"
        with ScriptedServer([reply(201, CREATED)]) as server:
            result = self.publish(server.url("/api/v1"), token="  " + token + "\n")
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(server.requests[0].head,
                         expected_head(b"/api/v1/triggers", server.authority.encode(), 78, token=token))


    def test_ipv6_loopback_host(self):
        try:
            server = ScriptedServer([reply(201, CREATED)], host="::1")
        except OSError:
            self.skipTest("no IPv6 loopback on this machine")
        # A zone names an interface of this machine: it is used to connect
        # and never reaches the Host header.
        server.script.append(reply(201, CREATED))
        with server:
            for base in (server.url("/api/v1"), f"http://[::1%25lo]:{server.port}/api/v1"):
                with self.subTest(base=base):
                    if WINDOWS and "%25" in base:
                        self.skipTest("Linux only: an IPv6 zone naming the interface lo")
                    result = self.publish(base)
                    self.assertRun(result, stdout=CREATED_REPORT)
                    self.assertEqual(server.requests[-1].raw,
                                     expected_head(b"/api/v1/triggers", f"[::1]:{server.port}".encode(), 78)
                                     + MANIFEST)

    def test_default_port_stays_as_written(self):
        for authority in ["api.orvanta.test:80", "api.orvanta.test"]:
            with self.subTest(authority=authority), ScriptedServer([reply(201, CREATED)]) as server, \
                    RecordingProxy({"api.orvanta.test:80": ("127.0.0.1", server.port)}) as proxy:
                result = self.publish(f"http://{authority}/api", HTTP_PROXY=proxy.url)
                self.assertRun(result, stdout=CREATED_REPORT)
                (seen,) = proxy.requests
                self.assertEqual(seen.request_line, f"POST http://{authority}/api/triggers HTTP/1.1".encode())
                self.assertEqual(seen.header("Host"), authority.encode())

    def test_international_host_name_travels_in_its_ascii_form(self):
        # A recording proxy stands in for name resolution: it routes the
        # ASCII name to the loopback server and records what it received.
        ascii_host = "xn--bcher-kva.orvanta.test:8080"
        with ScriptedServer([reply(201, CREATED)]) as server, \
                RecordingProxy({ascii_host: ("127.0.0.1", server.port)}) as proxy:
            result = self.publish("http://b\u00fccher.orvanta.test:8080/api", HTTP_PROXY=proxy.url)
        self.assertRun(result, stdout=CREATED_REPORT)
        (seen,) = proxy.requests
        self.assertEqual(seen.request_line, b"POST http://" + ascii_host.encode() + b"/api/triggers HTTP/1.1")
        self.assertEqual(seen.raw, expected_head(b"http://" + ascii_host.encode() + b"/api/triggers",
                                                 ascii_host.encode(), 78) + MANIFEST)
        self.assertEqual(server.requests[0].header("Host"), ascii_host.encode())


class AnswerTest(PublishTestCase):
    def answer(self, *replies):
        with ScriptedServer(list(replies)) as server:
            return self.publish(server.url("/api/v1"))

    def test_successful_answers(self):
        # White space before the value is dropped, after it is kept.
        spaced = CREATED_REPORT[:-1] + b" \n\n"
        cases = [
            (reply(200, b"\n  " + CREATED + b" \n"), spaced),
            (reply(200, b"null"), b"Trigger created successfully.\nprofile: default\nservice_name: \n"
             b"methods_of_invocation: []\n\nresponse:\nnull\n"),
            (reply(200, b'{"ID":"a1"}'), b"Trigger created successfully.\nprofile: default\nid: a1\n"
             b'service_name: \nmethods_of_invocation: []\n\nresponse:\n{\n  "ID": "a1"\n}\n'),
            (reply(201, b'{"id":"x","extra":[1],"service_name":" s\\n2 "}'),
             b"Trigger created successfully.\nprofile: default\nid: x\nservice_name:  s\n2 \n"
             b'methods_of_invocation: []\n\nresponse:\n{\n  "id": "x",\n  "extra": [\n    1\n  ],\n'
             b'  "service_name": " s\\n2 "\n}\n'),
            # Absent values, nested and empty containers; the body's own line end stays.
            (reply(201, b'{"methods_of_invocation": null, "extra": {"a": [], "b": { }, "c": [1, "x,y"]}}\n'),
             b"Trigger created successfully.\nprofile: default\nservice_name: \nmethods_of_invocation: []\n\n"
             b'response:\n{\n  "methods_of_invocation": null,\n  "extra": {\n    "a": [],\n    "b": {},\n'
             b'    "c": [\n      1,\n      "x,y"\n    ]\n  }\n}\n\n'),
            (reply(201, b' { }\r\n'), b"Trigger created successfully.\nprofile: default\nservice_name: \n"
             b"methods_of_invocation: []\n\nresponse:\n{}\r\n\n"),
        ]
        for answer, stdout in cases:
            with self.subTest(answer=answer.steps[0]):
                self.assertRun(self.answer(answer), stdout=stdout)

    def test_failed_answers(self):
        html = b"<html>\n<body>" + b"down " * 2000 + b"</body>\n</html>\n"
        cases = [
            (reply(204), "decode response: empty response body"),
            (reply(200, b" \n\n "), "decode response: empty response body"),
            (reply(200, html), "decode response: invalid character '<' looking for beginning of value"),
            (reply(200, b'{"id":"a1"}{}'), "decode response: invalid character '{' after top-level value"),
            (reply(200, b'{"id":'), "decode response: unexpected end of JSON input"),
            (reply(400, b"bad manifest\n"), "server returned HTTP 400: bad manifest"),
            (reply(400, b'{"error":"bad manifest"}'), 'server returned HTTP 400: {"error":"bad manifest"}'),
            (reply(401), "server returned HTTP 401: "),
            (reply(500, html), "server returned HTTP 500: " + html.strip().decode()),
            (reply(302, b"moved\n"), "server returned HTTP 302: moved"),
            (reply(301, b"x", headers=[("Location", "")]), "server returned HTTP 301: x"),
            (reply(304), "server returned HTTP 304: "),
        ]
        for answer, message in cases:
            with self.subTest(message=message[:60]):
                self.assertFails(self.answer(answer), message)

    def test_type_mismatches_name_the_record_or_field(self):
        cases = [(b'{"id":7}', "decode response: json: cannot unmarshal number"),
                 (b"[]", "decode response: json: cannot unmarshal array")]
        for body, start in cases:
            with self.subTest(body=body):
                result = self.answer(reply(200, body))
                self.assertEqual((result.stdout, result.status), (b"", 1))
                self.assertTrue(result.stderr.startswith(b"Error: " + start.encode()), result)
                self.assertIn(b"createTriggerResponse", result.stderr)

    def test_interim_responses_are_skipped(self):
        answer = reply(201, CREATED, interim=[(100, []), (103, [("Link", "</a>; rel=preload")])])
        self.assertRun(self.answer(answer), stdout=CREATED_REPORT)


if __name__ == "__main__":
    unittest.main()
