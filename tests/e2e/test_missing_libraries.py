"""The libraries the tool loads when it needs them, and a system that lacks
them. The tests' build makes orvanta-trigger-missing-libs, the tool with the
file names of OpenSSL and libidn2 changed to ones that do not exist: a run
that needs either ends with one error line naming the library and the
loader's reason, status 1, and nothing sent; a run that needs neither (a
dry run, a plain http publish) runs as usual."""

import glob
import os
import socket
import unittest

from harness import BIN, TOKEN, base_env, dynamic_only, error_line, run, usage
from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.http_server import ScriptedServer, gzip_bytes, reply
from servers.tls_ca import TestCA, server_context

MISSING_LIBS_BIN = os.path.join(os.path.dirname(BIN), "orvanta-trigger-missing-libs")
MISSING_ZLIB_BIN = os.path.join(os.path.dirname(BIN), "orvanta-trigger-missing-zlib")
NOT_FOUND = "cannot open shared object file: No such file or directory"
# What a failure to load adds: the Debian package to install.
PACKAGE = " (the Debian package {} provides it)"


@dynamic_only("libraries loaded at run time (the Windows build uses only system DLLs, the static program "
              "links them in)")
class MissingLibrariesTest(PublishTestCase):

    def test_https_request_ends_with_the_loader_reason_and_nothing_is_sent(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            base = f"https://127.0.0.1:{listener.getsockname()[1]}/api/v1"
            result = self.publish(base, binary=MISSING_LIBS_BIN)
            # A connection the tool had made would be waiting here.
            listener.setblocking(False)
            with self.assertRaises(BlockingIOError):
                listener.accept()
        self.assertFails(result, f'send request: Post "{base}/triggers": '
                                 f"load libssl-missing.so.3: libssl-missing.so.3: {NOT_FOUND}"
                                 + PACKAGE.format("libssl3"))

    def test_plain_http_request_needs_no_tls_library(self):
        with ScriptedServer([reply(201, CREATED)]) as server:
            self.assertRun(self.publish(server.url("/api"), binary=MISSING_LIBS_BIN), stdout=CREATED_REPORT)

    def test_international_host_name_needs_the_idna_library(self):
        base = "http://b\u00fccher.localhost:9/api"
        self.assertFails(self.publish(base, binary=MISSING_LIBS_BIN),
                         f'build request: parse "{base}/triggers": '
                         f"load libidn2-missing.so.0: libidn2-missing.so.0: {NOT_FOUND}"
                         + PACKAGE.format("libidn2-0"))

    def test_gzip_answer_needs_zlib_and_a_plain_one_does_not(self):
        answers = [reply(201, gzip_bytes(CREATED), headers=[("Content-Encoding", "gzip")]),
                   reply(201, CREATED)]
        with ScriptedServer(answers) as server:
            self.assertFails(self.publish(server.url("/api"), binary=MISSING_ZLIB_BIN),
                             f"read response: load libz-missing.so.1: libz-missing.so.1: {NOT_FOUND}"
                             + PACKAGE.format("zlib1g"))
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


def sanitized():
    """True when the program under test carries a sanitizer's runtime."""
    with open(BIN, "rb") as f:
        return b"__asan_init" in f.read()


@dynamic_only("libraries loaded at run time")
class LoadedLibrariesTest(PublishTestCase):
    """What a run maps, as the dynamic loader reports it (LD_DEBUG=libs)."""

    def loaded(self, args, **env):
        """The libraries a successful run of `args` maps, the dynamic loader
        left out."""
        trace = self.path("ld")
        for path in glob.glob(trace + ".*"):
            os.remove(path)
        result = run(args, cwd=self.dir, env=base_env(AGENT_SERVICE_TOKEN=TOKEN, LD_DEBUG="libs",
                                                      LD_DEBUG_OUTPUT=trace, **env))
        self.assertEqual(result.status, 0, result)
        names = set()
        for path in glob.glob(trace + ".*"):
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if "calling init:" in line:
                        names.add(os.path.basename(line.split("calling init:", 1)[1].strip()))
        return {name for name in names if not name.startswith("ld-linux")}

    def test_http_publish_maps_the_c_library_alone_and_https_adds_openssl(self):
        publish = ["publish", "--manifest", self.manifest_path, "--base-url"]
        # What any run maps: the C library alone, and a sanitizer's runtime
        # in a build with one.
        baseline = self.loaded(["publish", "--dry-run", "--manifest", self.manifest_path])
        if not sanitized():
            self.assertEqual(baseline, {"libc.so.6"})
        with ScriptedServer([reply(201, CREATED)]) as server:
            self.assertEqual(self.loaded(publish + [server.url("/api")]), baseline)
        with TestCA() as ca:
            context = server_context(*ca.issue("server", ["IP:127.0.0.1"]))
            with ScriptedServer([reply(201, CREATED)], ssl_context=context) as server:
                names = self.loaded(publish + [server.url("/api", scheme="https")], SSL_CERT_FILE=ca.ca_file)
        self.assertEqual(names, baseline | {"libssl.so.3", "libcrypto.so.3"})


if __name__ == "__main__":
    unittest.main()
