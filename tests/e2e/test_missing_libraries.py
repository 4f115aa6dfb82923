"""Runs on a system that lacks a library the tool loads when it needs it.
The tests' build makes orvanta-trigger-missing-libs, the tool with the file
names of libcurl and libidn2 changed to ones that do not exist: a run that
needs either ends with one error line naming the library and the loader's
reason, status 1, and nothing sent; a run that sends nothing needs neither."""

import os
import socket
import unittest

from harness import BIN, error_line, linux_only, run, usage
from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.http_server import ScriptedServer, gzip_bytes, reply

MISSING_LIBS_BIN = os.path.join(os.path.dirname(BIN), "orvanta-trigger-missing-libs")
MISSING_ZLIB_BIN = os.path.join(os.path.dirname(BIN), "orvanta-trigger-missing-zlib")
NOT_FOUND = "cannot open shared object file: No such file or directory"


@linux_only("libraries loaded at run time (the Windows build uses only system DLLs, linked at build time)")
class MissingLibrariesTest(PublishTestCase):

    def test_request_ends_with_the_loader_reason_and_nothing_is_sent(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            base = f"http://127.0.0.1:{listener.getsockname()[1]}/api/v1"
            result = self.publish(base, binary=MISSING_LIBS_BIN)
            # A connection the tool had made would be waiting here.
            listener.setblocking(False)
            with self.assertRaises(BlockingIOError):
                listener.accept()
        self.assertFails(result, f'send request: Post "{base}/triggers": '
                                 f"load libcurl-missing.so.4: libcurl-missing.so.4: {NOT_FOUND}")

    def test_international_host_name_needs_the_idna_library(self):
        base = "http://b\u00fccher.localhost:9/api"
        self.assertFails(self.publish(base, binary=MISSING_LIBS_BIN),
                         f'build request: parse "{base}/triggers": '
                         f"load libidn2-missing.so.0: libidn2-missing.so.0: {NOT_FOUND}")

    def test_gzip_answer_needs_zlib_and_a_plain_one_does_not(self):
        answers = [reply(201, gzip_bytes(CREATED), headers=[("Content-Encoding", "gzip")]),
                   reply(201, CREATED)]
        with ScriptedServer(answers) as server:
            self.assertFails(self.publish(server.url("/api"), binary=MISSING_ZLIB_BIN),
                             f"read response: load libz-missing.so.1: libz-missing.so.1: {NOT_FOUND}")
            self.assertRun(self.publish(server.url("/api"), binary=MISSING_ZLIB_BIN), stdout=CREATED_REPORT)

    def test_runs_that_send_nothing_need_neither_library(self):
        dry = self.publish("http://b\u00fccher.localhost/api", "--dry-run", binary=MISSING_LIBS_BIN)
        self.assertEqual((dry.stderr, dry.status), (b"", 0))
        self.assertIn("endpoint: http://b\u00fccher.localhost/api/triggers\n".encode(), dry.stdout)
        self.assertRun(run(["--help"], binary=MISSING_LIBS_BIN), stderr=usage())
        self.assertRun(run(["publish", "--manifest", self.path("none.json")], binary=MISSING_LIBS_BIN),
                       stderr=error_line(f"read manifest: open {self.path('none.json')}: "
                                         "No such file or directory"), status=1)
        self.assertFails(self.publish("http://127.0.0.1:9/api", token="", binary=MISSING_LIBS_BIN),
                         "missing token: set AGENT_SERVICE_TOKEN")


if __name__ == "__main__":
    unittest.main()
