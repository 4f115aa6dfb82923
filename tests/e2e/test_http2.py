"""HTTP/2 against a real nghttpd on loopback: the client offers h2 and
http/1.1, the server selects h2, and the request travels with the fields the
HTTP/1.1 request has, in lower case, with method, scheme, authority and path
in the protocol's own fields. nghttpd logs every field it receives and
answers a POST with the uploaded body."""

import unittest

from harness import TOKEN, WINDOWS
from publish_support import ECHO_REPORT, PublishTestCase
from servers.external import Nghttpd
from servers.tls_ca import TestCA


@unittest.skipIf(WINDOWS, "Linux only for now: the Windows transport speaks HTTP/1.1 and offers only http/1.1 "
                          "by ALPN")
class Http2Test(PublishTestCase):

    def test_request_over_h2(self):
        with TestCA() as ca, Nghttpd(*ca.issue("server", ["IP:127.0.0.1", "DNS:localhost"])) as server:
            base = f"https://127.0.0.1:{server.port}/api/v1"
            result = self.publish(base, SSL_CERT_FILE=ca.ca_file)
            log = server.wait_for_log(r"recv DATA frame <length=\d+, flags=0x01, stream_id=1>")
            fields = server.received_headers(stream_id=1)

        self.assertRun(result, stdout=ECHO_REPORT)
        self.assertIn("[ALPN] client offers:\n * h2\n * http/1.1\n", log)
        self.assertIn("The negotiated protocol: h2\n", log)
        pseudo = {name: value for name, value in fields if name.startswith(":")}
        self.assertEqual(pseudo, {":method": "POST", ":scheme": "https", ":path": "/api/v1/triggers",
                                  ":authority": f"127.0.0.1:{server.port}"})
        regular = dict((name, value) for name, value in fields if not name.startswith(":"))
        self.assertEqual(sorted(regular), ["accept-encoding", "authorization", "content-length", "content-type",
                                           "user-agent", "x-agent-service-token"])
        self.assertEqual(regular["content-length"], "78")
        self.assertEqual(regular["content-type"], "application/json")
        self.assertEqual(regular["authorization"], "Bearer " + TOKEN)
        self.assertEqual(regular["x-agent-service-token"], TOKEN)
        self.assertEqual(regular["accept-encoding"], "gzip")
        self.assertEqual(len(pseudo) + len(regular), len(fields), "a field was sent twice")
        self.assertIn("recv DATA frame <length=78, flags=0x01, stream_id=1>", log)


if __name__ == "__main__":
    unittest.main()
