"""Creation reports for answers whose layout is far larger than the answer:
nesting to the deepest level the reader accepts, where nearly every byte of
the report is indentation, and a long string deep inside. The report must be
exact to the byte."""

import itertools
import re
import unittest

from publish_support import PublishTestCase
from servers.http_server import ScriptedServer, reply

HEAD = b'{"id":"x","service_name":"s","methods_of_invocation":[],"extra":'
REPORT_HEAD = (b"Trigger created successfully.\n"
               b"profile: default\n"
               b"id: x\n"
               b"service_name: s\n"
               b"methods_of_invocation: []\n"
               b"\n"
               b"response:\n")
TOKEN = re.compile(rb'\s*("(?:[^"\\]|\\.)*"|[{}\[\],:]|[^\s{}\[\],:"]+)')


def laid_out(body):
    """`body` laid out with two spaces per level, in pieces, built token by
    token: white space before and between tokens dropped, the one after
    kept. The pieces are compared as they come, never joined: the whole
    runs to hundreds of megabytes."""
    depth = 0
    pos = 0
    previous = None
    while True:
        match = TOKEN.match(body, pos)
        if match is None:
            break
        token = match.group(1)
        pos = match.end()
        closing = token in (b"}", b"]")
        if closing:
            depth -= 1
            if previous not in (b"{", b"["):
                yield b"\n" + b"  " * depth
        elif previous in (b"{", b"["):
            yield b"\n" + b"  " * depth
        yield token
        if token in (b"{", b"["):
            depth += 1
        elif token == b",":
            yield b"\n" + b"  " * depth
        elif token == b":":
            yield b" "
        previous = token
    yield body[pos:]


class DeepAnswerTest(PublishTestCase):
    def assertReport(self, body):
        with ScriptedServer([reply(201, body)]) as server:
            result = self.publish(server.url("/api"))
        self.assertEqual((result.stderr, result.status), (b"", 0))
        # Compared piece by piece, without printing: the texts run to
        # hundreds of megabytes.
        report = memoryview(result.stdout)
        at = 0
        for piece in itertools.chain([REPORT_HEAD], laid_out(body), [b"\n"]):
            if report[at:at + len(piece)] != piece:
                got = bytes(report[at:at + len(piece)])
                first = next((i for i, (a, b) in enumerate(zip(got, piece)) if a != b), min(len(got), len(piece)))
                self.fail(f"report differs at byte {at + first}: {bytes(report[at + first - 20:at + first + 20])!r}"
                          f" against {piece[max(0, first - 20):first + 20]!r}")
            at += len(piece)
        self.assertEqual(len(report), at, "the report goes on past its end")

    def test_arrays_at_the_deepest_level_accepted(self):
        # 9999 levels: the object and 9998 arrays. About 200 MB of report.
        body = HEAD + b"[" * 9998 + b"]" * 9998 + b"}"
        self.assertReport(body)

    def test_objects_deep_with_a_long_string_and_white_space_around(self):
        # A string of several write pieces goes out as it came, escapes and all.
        text = b'"' + b'a\\"b\\\\c<&>\\u00e9 ' * 200_000 + b'"'
        body = (b" \r\n" + HEAD + b'{"k": ' * 3000 + b"[1.50, " + text + b", {}, [ ]]" + b"}" * 3000
                + b"}\r\n")
        self.assertReport(body)


if __name__ == "__main__":
    unittest.main()
