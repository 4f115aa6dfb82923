"""A hostile server and hostile settings against the token rules: host names
that turn into delimiters once converted to their ASCII form, redirects that
leave https for http, proxies chosen by a host's ASCII form, and passwords in
URLs that do not parse. Each case asserts the whole outcome, and that the
token reaches no server other than the first."""

import unittest

from harness import TOKEN, run
from publish_support import CREATED, CREATED_REPORT, MANIFEST, PublishTestCase, assert_token_headers
from servers.http_server import ScriptedServer, redirect, reply
from servers.recording_proxy import RecordingProxy

# Characters that map to ":", "/", "?", "#" and "a/c" in a host's ASCII form.
FULL_COLON, FULL_SOLIDUS, FULL_QUESTION, FULL_HASH, ACCOUNT_OF = "\uff1a", "\uff0f", "\uff1f", "\uff03", "\u2100"


def percent_encoded(text):
    return "".join(c if ord(c) < 0x80 else "".join(f"%{b:02X}" for b in c.encode()) for c in text)


class HostileHostsTest(PublishTestCase):

    def serve(self, script, host="127.0.0.1"):
        server = ScriptedServer(script, host=host).start()
        self.addCleanup(server.stop)
        return server

    def test_location_whose_host_converts_to_delimiters_ends_the_chain(self):
        # The other host listens, so that a request that reached it would be seen.
        other = self.serve([reply(201, CREATED)], host="127.0.0.2")
        name = f"127.0.0.2{FULL_COLON}{other.port}{FULL_SOLIDUS}.localhost"
        cases = [
            (f"http://{name}/x", name, ":"),
            (f"http://{percent_encoded(name)}/x", name, ":"),
            (f"http://127.0.0.2{FULL_QUESTION}.localhost/x", f"127.0.0.2{FULL_QUESTION}.localhost", "?"),
            (f"http://127.0.0.2{FULL_HASH}.localhost/x", f"127.0.0.2{FULL_HASH}.localhost", "#"),
            (f"http://evil{ACCOUNT_OF}.localhost/x", f"evil{ACCOUNT_OF}.localhost", "/"),
        ]
        for location, host, char in cases:
            with self.subTest(location=location):
                first = self.serve([redirect(307, location.encode())], host="localhost")
                base = f"http://localhost:{first.port}/api/v1"
                self.assertFails(self.publish(base),
                                 f'send request: Post "{base}/triggers": failed to parse Location header '
                                 f'"{location}": invalid host name "{host}": invalid character "{char}" in host name')
                self.assertEqual(len(first.requests), 1)
        self.assertEqual(other.requests, [])

    def test_such_a_location_through_a_proxy_reaches_nothing_else(self):
        origin = self.serve([redirect(307, f"http://evil.example{FULL_COLON}80{FULL_SOLIDUS}.api.orvanta.test/x"
                                      .encode())])
        proxy = RecordingProxy({"api.orvanta.test:80": ("127.0.0.1", origin.port)}).start()
        self.addCleanup(proxy.stop)
        base = "http://api.orvanta.test/api/v1"
        result = self.publish(base, HTTP_PROXY=proxy.url)
        self.assertEqual((result.stdout, result.status), (b"", 1))
        self.assertTrue(result.stderr.startswith(
            f'Error: send request: Post "{base}/triggers": failed to parse Location header '.encode()), result)
        (seen,) = proxy.requests
        self.assertEqual(seen.request_line, f"POST {base}/triggers HTTP/1.1".encode())

    def test_base_url_whose_host_converts_to_delimiters_is_refused_before_sending(self):
        base = f"http://127.0.0.2{FULL_COLON}1{FULL_SOLIDUS}.localhost/api"
        self.assertFails(self.publish(base),
                         f'build request: parse "{base}/triggers": invalid host name '
                         f'"127.0.0.2{FULL_COLON}1{FULL_SOLIDUS}.localhost": invalid character ":" in host name')

    def test_full_width_localhost_is_localhost_for_the_proxy_choice_and_the_host_header(self):
        origin = self.serve([reply(201, CREATED)])
        proxy = RecordingProxy({}).start()
        self.addCleanup(proxy.stop)
        full_width = "".join(chr(ord(c) - ord("a") + 0xFF41) for c in "localhost")
        result = self.publish(f"http://{full_width}:{origin.port}/api/v1", HTTP_PROXY=proxy.url)
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(proxy.requests, [])
        (request,) = origin.requests
        self.assertEqual(request.header("Host"), f"localhost:{origin.port}".encode())
        self.assertEqual(request.body, MANIFEST)
        assert_token_headers(self, request)

    def test_no_proxy_entries_match_in_their_ascii_form(self):
        # Names under localhost are the loopback address without a lookup:
        # exempted, the request goes straight to the server, not the proxy.
        cases = [("xn--bcher-kva.localhost", "b\u00fccher.localhost"),
                 ("b\u00fccher.localhost", "xn--bcher-kva.localhost")]
        for exception, host in cases:
            with self.subTest(no_proxy=exception, host=host):
                proxy = RecordingProxy({}).start()
                self.addCleanup(proxy.stop)
                server = self.serve([reply(201, CREATED)])
                result = self.publish(f"http://{host}:{server.port}/api/v1", HTTP_PROXY=proxy.url,
                                      NO_PROXY=exception)
                self.assertEqual((result.stdout, result.stderr, result.status), (CREATED_REPORT, b"", 0))
                self.assertEqual([r.header("Host") for r in server.requests],
                                 [f"xn--bcher-kva.localhost:{server.port}".encode()])
                self.assertEqual(proxy.requests, [])

    def test_a_password_never_shows_in_a_url_that_does_not_parse(self):
        cases = [
            ("http:/\\u:pw@127.0.0.1:1/a", 'send request: Post "http:///%5Cu:***@127.0.0.1:1/a/triggers": '
                                           'http: no Host in request URL'),
            ("http:u:pw@127.0.0.1/a", 'send request: Post "http:u:***@127.0.0.1/a/triggers": '
                                      'http: no Host in request URL'),
            ("http://u:pw/x@127.0.0.1/a", 'build request: parse "http://u:***@127.0.0.1/a/triggers": '
                                          'invalid user information'),
        ]
        for base, message in cases:
            with self.subTest(base=base):
                result = self.publish(base)
                self.assertFails(result, message)
                self.assertNotIn(b"pw", result.stderr)


if __name__ == "__main__":
    unittest.main()
