"""How a TLS session ends, the same on both systems: close_notify ends the
stream whether or not the connection closes after it; warning alerts other
than close_notify are passed over; a fatal alert fails the read with the
alert's name; a body that runs to the end of the connection is whole only
after close_notify (a bare close reads "unexpected EOF"); a body whose
length was announced, once whole, does not depend on how the session ends.
The server (servers/tls_records.py) writes its records itself."""

import unittest

from harness import WINDOWS
from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.tls_ca import TestCA
from servers.tls_records import (FATAL, WARNING, RecordServer, alert, close_notify, data, hang, pause,
                                 tcp_close)

FRAMED = b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(CREATED)
UNTIL_CLOSE = b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
USER_CANCELED, INTERNAL_ERROR, HANDSHAKE_FAILURE = 90, 80, 40
CUT = "read response: unexpected EOF"
# Wine's Schannel, built on GnuTLS, reports every alert but close_notify as
# SEC_E_INTERNAL_ERROR, warnings and fatal ones alike, and GnuTLS prints a
# line of its own on standard error; Windows' Schannel gives each fatal
# alert its code and passes over warnings. These rows run on Linux only.
ALERT_ROWS = {"warning alert inside an until-close body", "warning alert inside a framed body",
              "fatal alert inside an until-close body", "fatal alert inside a framed body"}


class TlsEndTest(PublishTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ca = TestCA()
        cls.cert, cls.key = cls.ca.issue("server", ["IP:127.0.0.1", "DNS:localhost"])

    @classmethod
    def tearDownClass(cls):
        cls.ca.close()
        super().tearDownClass()

    def run_script(self, script, failure):
        with RecordServer(self.cert, self.key, script) as server:
            result = self.publish(f"https://127.0.0.1:{server.port}/api/v1", "--timeout", "5s",
                                  SSL_CERT_FILE=self.ca.ca_file)
        if failure is None:
            self.assertRun(result, stdout=CREATED_REPORT)
        else:
            self.assertFails(result, failure)
        self.assertEqual(len(server.requests), 1)

    def test_how_the_session_ends(self):
        half = len(CREATED) // 2
        cases = [
            # (case, what the server sends after the request, failure)
            ("until-close body, close_notify, connection kept open",
             [data(UNTIL_CLOSE + CREATED), close_notify(), hang()], None),
            ("until-close body, close_notify, connection closed",
             [data(UNTIL_CLOSE + CREATED), close_notify(), tcp_close()], None),
            ("until-close body, connection closed without close_notify",
             [data(UNTIL_CLOSE + CREATED), tcp_close()], CUT),
            ("until-close body cut by a bare close",
             [data(UNTIL_CLOSE + CREATED[:half]), tcp_close()], CUT),
            ("framed body, connection closed without close_notify", [data(FRAMED + CREATED), tcp_close()], None),
            ("framed body, close_notify, connection kept open", [data(FRAMED + CREATED), close_notify(), hang()],
             None),
            ("framed body, then a fatal alert", [data(FRAMED + CREATED), pause(0.2), alert(FATAL, INTERNAL_ERROR),
                                                 tcp_close()], None),
            ("warning alert inside an until-close body",
             [data(UNTIL_CLOSE + CREATED[:half]), alert(WARNING, USER_CANCELED), data(CREATED[half:]),
              close_notify(), tcp_close()], None),
            ("warning alert inside a framed body",
             [data(FRAMED + CREATED[:half]), alert(WARNING, USER_CANCELED), data(CREATED[half:]), hang()], None),
            ("fatal alert inside an until-close body",
             [data(UNTIL_CLOSE + CREATED[:half]), alert(FATAL, INTERNAL_ERROR), tcp_close()],
             "read response: tls: server sent fatal alert internal_error"),
            ("fatal alert inside a framed body",
             [data(FRAMED + CREATED[:half]), alert(FATAL, HANDSHAKE_FAILURE), hang()],
             "read response: tls: server sent fatal alert handshake_failure"),
        ]
        for name, script, failure in cases:
            with self.subTest(name):
                if WINDOWS and name in ALERT_ROWS:
                    self.skipTest("wine reports warning and fatal alerts alike, with GnuTLS's line on stderr")
                self.run_script(script, failure)


if __name__ == "__main__":
    unittest.main()
