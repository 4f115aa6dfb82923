"""A long token from the process environment: Linux hands it over whole and
it is sent whole; Windows may hand over only part of a value of 32,768
characters or more (wine cuts it to its length modulo 32,768), and a token
that does not arrive whole is refused with words that say so, naming the
variable and not its value, rather than sent cut or taken for missing."""

import unittest

from harness import WINDOWS
from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.http_server import ScriptedServer, reply


class LongTokenTest(PublishTestCase):

    def test_token_is_sent_whole_or_refused(self):
        for length in (32766, 32767, 32768, 40000, 70000):
            with self.subTest(length=length):
                token = "t" * length
                server = ScriptedServer([reply(201, CREATED)]).start()
                self.addCleanup(server.stop)
                base = f"http://127.0.0.1:{server.port}/api/v1"
                result = self.publish(base, token=token)
                if WINDOWS and length >= 32768:
                    self.assertFails(result, "getenv: AGENT_SERVICE_TOKEN: the system gave "
                                             f"{length % 32768} of the value's {length} characters")
                    self.assertEqual(server.requests, [])
                    continue
                self.assertRun(result, stdout=CREATED_REPORT)
                (request,) = server.requests
                self.assertEqual(request.header("Authorization"), b"Bearer " + token.encode())


if __name__ == "__main__":
    unittest.main()
