"""Answers built to hurt the client: a gzip body that expands a
thousandfold, a body that never ends, bytes that drip in, connections reset
halfway and heads whose Content-Length cannot be trusted. Every run must end
with one error line, status 1 and nothing on standard output, and the time
limit must hold while the body is read."""

import itertools
import os
import socket
import struct
import sys
import time
import unittest
import zlib

from harness import TOKEN, WINDOWS, base_env
from peak_memory import run_measured
from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.h2_server import DATA, END_HEADERS, HEADERS, H2Server, block
from servers.http_server import Hang, Pause, Reply, ScriptedServer, gzip_bytes, raw
from servers.tls_ca import TestCA

READING_BODY = " (client time limit or cancellation while reading body)"
AWAITING_HEADERS = " (client time limit exceeded while awaiting headers)"
# How far past the deadline a run may end: process start and exit, and the
# release of what was read by then.
SLACK = 1.5


class Reset:
    """A step: close the connection with a TCP reset."""


class Drip:
    """A step: send `data` one byte at a time, `interval` seconds apart."""

    def __init__(self, data, interval):
        self.data = data
        self.interval = interval


class HostileServer(ScriptedServer):
    """The scripted server with the steps above; a step may also be an
    iterator of byte strings, endless or not."""

    def _play(self, conn, script_reply):
        for step in script_reply.steps:
            if isinstance(step, Reset):
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return False
            if isinstance(step, Drip):
                for byte in step.data:
                    if self._stopping.wait(step.interval):
                        return False
                    conn.sendall(bytes([byte]))
            elif not isinstance(step, (bytes, Hang, Pause, Reply)) and hasattr(step, "__next__"):
                for data in step:
                    if self._stopping.is_set():
                        return False
                    conn.sendall(data)
            elif not super()._play(conn, Reply(step)):
                return False
        return True


def paced(mib_per_second):
    """An endless body of zeros at about `mib_per_second`: slow enough that
    the deadline, not the body limit, ends it."""
    while True:
        yield bytes(1 << 20)
        time.sleep(1 / mib_per_second)


def in_pieces(data, size, interval):
    """`data` in pieces of `size` bytes, `interval` seconds apart."""
    for at in range(0, len(data), size):
        yield data[at:at + size]
        time.sleep(interval)


def gzip_bomb(gib):
    """The start of one gzip member of `gib` GiB of zeros, without its end:
    a piece of deflate data ended by a full flush stands on its own, so the
    piece for 16 MiB is repeated. A few MiB on the wire."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    piece = packer.compress(bytes(16 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff" + piece * (64 * gib)


class HostileBodyTest(PublishTestCase):
    def run_against(self, answer, timeout):
        """Publishes with `--timeout` `timeout` seconds; returns the result,
        the seconds the run took and the endpoint."""
        with HostileServer([answer]) as server:
            started = time.monotonic()
            result = self.publish(server.url("/api/v1"), "--timeout", f"{timeout}s")
            elapsed = time.monotonic() - started
        return result, elapsed, server.url("/api/v1/triggers")

    def test_deadline_holds_while_the_body_is_read(self):
        # The bomb ends without its trailer and the connection stays open:
        # however fast the decoding, only the deadline ends the run.
        bomb = gzip_bomb(4)
        cases = [
            # 16 KiB of the bomb (16 MiB of zeros) every 0.2 s: the deadline
            # comes long before the body limit.
            ("gzip bomb", raw(b"HTTP/1.1 201 Created\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n"
                              % (len(bomb) + 100), in_pieces(bomb, 16 << 10, 0.2), Hang())),
            ("endless plain body", raw(b"HTTP/1.1 201 Created\r\nConnection: close\r\n\r\n", paced(50))),
            ("body dripping in", raw(b"HTTP/1.1 201 Created\r\nContent-Length: 1000\r\n\r\n",
                                     Drip(b"x" * 1000, 0.1))),
        ]
        for name, answer in cases:
            with self.subTest(name):
                result, elapsed, _ = self.run_against(answer, 1)
                self.assertFails(result, "read response: context deadline exceeded" + READING_BODY)
                self.assertLess(elapsed, 1 + SLACK)

    def test_deadline_holds_while_the_head_drips_in(self):
        answer = raw(Drip(b"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", 0.1))
        result, elapsed, endpoint = self.run_against(answer, 1)
        self.assertFails(result, f'send request: Post "{endpoint}": context deadline exceeded{AWAITING_HEADERS}')
        self.assertLess(elapsed, 1 + SLACK)

    @unittest.skipIf(WINDOWS, "wine reports a connection reset after data as the end of the stream (recv "
                     "gives 0), so the Windows build says \"unexpected EOF\" there; unverified on Windows")
    def test_connection_reset(self):
        cases = [
            ("in the head", raw(b"HTTP/1.1 201 Created\r\nContent-Le", Pause(0.2), Reset()),
             'send request: Post "{endpoint}": read from {authority}: connection reset by peer'),
            ("in the body", raw(b"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n" + CREATED[:10], Pause(0.2),
                                Reset()),
             "read response: read from {authority}: connection reset by peer"),
        ]
        for name, answer, message in cases:
            with self.subTest(name), HostileServer([answer]) as server:
                result = self.publish(server.url("/api/v1"), "--timeout", "5s")
                self.assertFails(result, message.format(endpoint=server.url("/api/v1/triggers"),
                                                        authority=server.authority))

    def test_content_length_must_be_one_length(self):
        refused = 'send request: Post "{endpoint}": malformed HTTP response: '
        cases = [
            (b"Content-Length: %d\r\nContent-Length: %d\r\n" % (len(CREATED), len(CREATED) + 5),
             refused + f"conflicting Content-Length values {len(CREATED)} and {len(CREATED) + 5}"),
            (b"Content-Length: %d, 10\r\n" % len(CREATED),
             refused + f"conflicting Content-Length values {len(CREATED)} and 10"),
            (b"Content-Length: 99999999999999999999999\r\n", refused + "invalid Content-Length"),
            (b"Content-Length: 9223372036854775808\r\n", refused + "invalid Content-Length"),
            (b"Content-Length: %dabc\r\n" % len(CREATED), refused + "invalid Content-Length"),
            (b"Content-Length: -1\r\n", refused + "invalid Content-Length"),
            (b"Content-Length: %d\r\nContent-Length: %d\r\n" % (len(CREATED), len(CREATED)), None),
            (b"Content-Length: %d, %d\r\n" % (len(CREATED), len(CREATED)), None),
        ]
        for head, message in cases:
            with self.subTest(head=head), HostileServer([raw(b"HTTP/1.1 201 Created\r\n" + head + b"\r\n"
                                                             + CREATED, Hang())]) as server:
                result = self.publish(server.url("/api/v1"), "--timeout", "5s")
                if message is None:
                    self.assertRun(result, stdout=CREATED_REPORT)
                else:
                    self.assertFails(result, message.format(endpoint=server.url("/api/v1/triggers")))


class CodingsAndFramingTest(PublishTestCase):
    """Content codings as RFC 9110 §8.4 lists them, and framing that HTTP/1.0
    does not have."""

    def test_content_codings_in_order(self):
        once = gzip_bytes(CREATED)
        twice = gzip_bytes(once)
        cases = [
            ("x-gzip", [b"x-gzip"], once, None),
            ("identity, gzip", [b"identity, gzip"], once, None),
            ("identity and gzip in two fields", [b"identity", b"gzip"], once, None),
            ("only identity", [b"IDENTITY"], CREATED, None),
            ("gzip twice, in either form", [b"GZIP, X-Gzip"], twice, None),
            ("gzip twice in two fields", [b"gzip", b"gzip"], twice, None),
            ("gzip twice over one gzip", [b"gzip, gzip"], once, "read response: gzip: invalid header"),
            ("another coding", [b"br"], once, 'read response: unsupported content coding "br"'),
            ("another coding over an empty body", [b"br"], b"", "decode response: empty response body"),
            ("gzip nine times", [b"gzip, gzip, gzip", b"gzip, gzip, gzip", b"gzip, gzip, gzip"], once,
             "read response: too many content codings"),
            ("another coding after gzip", [b"gzip", b"deflate"], once,
             'read response: unsupported content coding "deflate"'),
        ]
        for name, codings, body, message in cases:
            head = b"HTTP/1.1 201 Created\r\n" + b"".join(b"Content-Encoding: " + c + b"\r\n" for c in codings)
            answer = raw(head + b"Content-Length: %d\r\n\r\n" % len(body) + body, Hang())
            with self.subTest(name), HostileServer([answer]) as server:
                result = self.publish(server.url("/api/v1"), "--timeout", "5s")
                if message is None:
                    self.assertRun(result, stdout=CREATED_REPORT)
                else:
                    self.assertFails(result, message)

    def test_transfer_encoding_in_an_http10_answer(self):
        chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(CREATED), CREATED)
        cases = [
            ("chunked", b"Transfer-Encoding: chunked\r\n\r\n" + chunked),
            ("with a length too", b"Transfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n%s"
             % (len(chunked), chunked)),
        ]
        for name, rest in cases:
            with self.subTest(name), HostileServer([raw(b"HTTP/1.0 201 Created\r\n" + rest, Hang())]) as server:
                result = self.publish(server.url("/api/v1"), "--timeout", "5s")
                self.assertFails(result, f'send request: Post "{server.url("/api/v1/triggers")}": '
                                         "malformed HTTP response: Transfer-Encoding in an HTTP/1.0 response")


# What a run may cost in memory, whatever the server sends.
PEAK_LIMIT_KIB = 600 << 10
TOO_LARGE = "read response: response body too large (over 256 MiB)"
MIB = bytes(1 << 20)


def endless(piece=MIB):
    return itertools.repeat(piece)


def h2_answer(fields, body):
    """An HTTP/2 script: a 201 head with `fields`, then `body` (bytes or an
    endless iterator of them) in DATA frames as fast as the client's windows
    allow."""
    def script(conn):
        conn.read_request()
        conn.send(HEADERS, END_HEADERS, 1, block(201, [("content-type", "application/json")] + fields))
        for piece in [body] if isinstance(body, bytes) else body:
            conn.send_data(piece, end_stream=False)
        conn.wait_for_close()
    return script


class BoundedBodyTest(PublishTestCase):
    """However much a server sends, the run ends at the body limit (or the
    deadline, whichever comes first) and takes a bounded amount of memory.
    Each run's peak resident memory and time are measured."""

    def measured(self, base_url, *extra):
        args = ["publish", "--manifest", self.manifest_path, "--base-url", base_url] + list(extra)
        result, elapsed, peak_kib = run_measured(args, self.manifest_path, base_env(AGENT_SERVICE_TOKEN=TOKEN),
                                                 cwd=self.dir)
        self.assertNotIn(TOKEN.encode(), result.stdout + result.stderr)
        return result, elapsed, peak_kib

    @staticmethod
    def report(name, elapsed, peak_kib):
        """With ORVANTA_E2E_FIGURES set, prints what the run cost."""
        if os.environ.get("ORVANTA_E2E_FIGURES"):
            print(f"\n  {name}: {elapsed:.2f} s, peak {peak_kib >> 10} MiB", file=sys.stderr, flush=True)

    def check_bounded(self, result, elapsed, peak_kib, message, timeout=15):
        self.assertFails(result, message)
        self.assertLess(elapsed, timeout + 1)
        self.assertLess(peak_kib, PEAK_LIMIT_KIB, f"peak {peak_kib >> 10} MiB")

    def test_every_framing_stops_at_the_body_limit(self):
        head = b"HTTP/1.1 201 Created\r\n"
        bomb = gzip_bomb(4)
        cases = [
            ("until the connection closes", raw(head + b"Connection: close\r\n\r\n", endless())),
            ("Content-Length 2^62", raw(head + b"Content-Length: %d\r\n\r\n" % (1 << 62), endless())),
            ("chunks", raw(head + b"Transfer-Encoding: chunked\r\n\r\n",
                           endless(b"100000\r\n" + MIB + b"\r\n"))),
            ("chunk size ffffffffffffffff", raw(head + b"Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
                                                endless())),
            # The bomb (4 GiB of zeros) with the default deadline of 15 s.
            ("gzip bomb", raw(head + b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % (len(bomb) + 100),
                              bomb, Hang())),
            ("gzip bomb in gzip", raw(head + b"Content-Encoding: x-gzip, GZIP\r\nConnection: close\r\n\r\n",
                                      gzip_bytes(gzip_bomb(1)), Hang())),
        ]
        for name, answer in cases:
            with self.subTest(name), HostileServer([answer]) as server:
                result, elapsed, peak_kib = self.measured(server.url("/api/v1"))
                self.report(name, elapsed, peak_kib)
                self.check_bounded(result, elapsed, peak_kib, TOO_LARGE)

    def test_http2_stops_at_the_body_limit(self):
        # The client's window paces an endless plain body, so the deadline
        # ends that one; a gzip bomb reaches the limit first.
        cases = [
            ("endless", h2_answer([], endless()), ["--timeout", "3s"],
             "read response: context deadline exceeded" + READING_BODY, 3),
            ("gzip bomb", h2_answer([("content-encoding", "gzip")], gzip_bomb(4)), [], TOO_LARGE, 15),
        ]
        with TestCA() as ca:
            cert, key = ca.issue("server", ["IP:127.0.0.1"])
            for name, script, extra, message, timeout in cases:
                with self.subTest(name), H2Server(script, cert, key) as server:
                    env = base_env(AGENT_SERVICE_TOKEN=TOKEN, SSL_CERT_FILE=ca.ca_file)
                    args = ["publish", "--manifest", self.manifest_path, "--base-url",
                            f"https://127.0.0.1:{server.port}/api"] + extra
                    result, elapsed, peak_kib = run_measured(args, self.manifest_path, env, cwd=self.dir)
                    self.report(name, elapsed, peak_kib)
                    self.check_bounded(result, elapsed, peak_kib, message, timeout)

    def test_deadline_holds_for_the_work_after_the_exchange(self):
        # About 250 KB on the wire that decode to a list of 65 million
        # texts, just under the body limit: the body is in early, and
        # decoding it takes longer than the deadline leaves.
        # Compressed a MiB at a time: the test itself stays small, since
        # the run's peak memory counts what the test holds when it starts it.
        packer = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
        pieces = [packer.compress(b'{"methods_of_invocation":[')]
        pieces += [packer.compress(b'"a",' * (1 << 18)) for _ in range(250)]
        packed = b"".join(pieces) + packer.compress(b'"a"]}') + packer.flush()
        answer = raw(b"HTTP/1.1 201 Created\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(packed),
                     packed, Hang())
        with HostileServer([answer]) as server:
            result, elapsed, peak_kib = self.measured(server.url("/api/v1"), "--timeout", "1.5s")
        self.report("decoding past the deadline", elapsed, peak_kib)
        if result.stderr.startswith(b"Error: read response: "):
            # A slow machine (an emulated program, a loaded one) is still
            # undoing the gzip coding when the deadline passes: the deadline
            # then ends the read, which holds it as well; the time below is
            # what shows the decoding after the exchange is bounded too.
            self.assertFails(result, "read response: context deadline exceeded"
                             " (client time limit or cancellation while reading body)")
        else:
            self.assertFails(result, "decode response: context deadline exceeded")
        self.assertLess(elapsed, 1.5 + 1)


if __name__ == "__main__":
    unittest.main()
