"""Servers that never stop talking: HTTP/1.1 answers whose trailers, chunk
extensions, trailer line or header line go on for ever, and HTTP/2 servers
(over TLS, h2 by ALPN) that flood the connection with frames that carry
nothing for the response. Each run has `--timeout 2s` and must end within a
second after it, keep its memory bounded, and fail with one error line,
status 1 and nothing on standard output. Also: a server that refuses the
request's stream (it did not process the request) gets the request again
on a new connection, up to three connections in all.

The servers write until the client closes the connection; a write that
fails then ends them."""

import os
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from harness import TOKEN, WINDOWS, base_env, program_command, program_env
from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.h2_server import (CONTINUATION, DATA, END_HEADERS, GOAWAY, HEADERS, PING, PRIORITY,
                               RST_STREAM, SETTINGS, H2Server, block, frame)
from servers.listener import Listener
from servers.tls_ca import TestCA

TIMEOUT = 2.0
# How long after the time limit a run may end.
SLACK = 1.0
MEMORY_LIMIT = 128 << 20
UNKNOWN = 0x42
REFUSED_STREAM = 0x7
JSON = [("content-type", "application/json")]
# The head of a chunked HTTP/1.1 answer.
CHUNKED_HEAD = (b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n")


class Measured:
    """A finished run: its outputs, status, wall time and peak memory."""

    def __init__(self, stdout, stderr, status, seconds, peak):
        self.stdout, self.stderr, self.status, self.seconds, self.peak = stdout, stderr, status, seconds, peak

    def __repr__(self):
        return (f"Measured(status={self.status}, seconds={self.seconds:.2f}, peak={self.peak >> 20} MiB, "
                f"stdout={self.stdout[:200]!r}, stderr={self.stderr[:400]!r})")


def _descendants(pid):
    """The process ids under `pid`, as /proc lists them."""
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    children = [int(p) for p in f.read().split()]
            except OSError:
                continue
            found += children
            queue += children
    return found


def _high_water(pid):
    """The peak resident size of `pid` so far, in bytes; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) << 10
    except OSError:
        pass
    return 0


def run_measured(args, env):
    """Runs the program with `args` and `env`; its wall time from start to
    exit and its peak memory: what the kernel reports for the child when it
    is reaped, and the high-water marks of its own children (wine's
    processes) looked at while it runs."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        proc = subprocess.Popen(**program_command(["orvanta-trigger"] + args), env=program_env(env),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        peak = 0
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            peak = max([peak] + [_high_water(p) for p in [proc.pid] + _descendants(proc.pid)])
            if time.monotonic() - started > 30:  # far past any bound: the run has failed
                for pid in _descendants(proc.pid) + [proc.pid]:
                    try:
                        os.kill(pid, 9)
                    except OSError:
                        pass
            time.sleep(0.02)
        seconds = time.monotonic() - started
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        result = Measured(out.read(), err.read(), proc.returncode, seconds, max(peak, usage.ru_maxrss << 10))
    if TOKEN.encode() in result.stdout or TOKEN.encode() in result.stderr:
        raise AssertionError(f"the service token leaked into the output: {result!r}")
    return result


def _start_cost():
    """Wall time of a run that sends nothing: under wine, starting the
    program takes a while of its own, which the time limit does not cover."""
    if not WINDOWS:
        return 0.0
    return min(run_measured(["--help"], base_env()).seconds for _ in range(2))


def endless(first, piece):
    """A script step: `first`, then `piece` over and over until the client
    closes the connection (the write fails)."""
    batch = piece * max(1, 65536 // len(piece))

    def write(send):
        send(first)
        while True:
            send(batch)
    return write


class Http1Server(Listener):
    """Reads one request (head and Content-Length body), then runs
    `write(sendall)`; ends when a write fails."""

    def __init__(self, write):
        super().__init__()
        self.write = write

    def _serve(self, conn):
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, body = data.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(body) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                body += chunk
            self.write(conn.sendall)
        except OSError:
            pass


class HostileServerTest(PublishTestCase):

    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA()
        cls.cert, cls.key = cls.ca.issue("server", ["IP:127.0.0.1"])
        cls.start_cost = _start_cost()

    @classmethod
    def tearDownClass(cls):
        cls.ca.close()

    def publish_measured(self, base_url):
        args = ["publish", "--manifest", self.manifest_path, "--base-url", base_url, "--timeout", "2s"]
        return run_measured(args, base_env(AGENT_SERVICE_TOKEN=TOKEN, SSL_CERT_FILE=self.ca.ca_file))

    def assertEndsInTime(self, result):
        """One error line, status 1, nothing on standard output, within a
        second after the time limit, and the memory bounded."""
        self.assertEqual((result.stdout, result.status), (b"", 1), result)
        self.assertTrue(result.stderr.startswith(b"Error: "), result)
        self.assertEqual(result.stderr.count(b"\n"), 1, result)
        self.assertTrue(result.stderr.endswith(b"\n"), result)
        self.assertLessEqual(result.seconds, TIMEOUT + SLACK + self.start_cost, result)
        self.assertLess(result.peak, MEMORY_LIMIT, result)

    def test_http1_answers_that_never_end(self):
        cases = [
            ("trailer lines for ever after the last chunk",
             endless(CHUNKED_HEAD + b"%x\r\n" % len(CREATED) + CREATED + b"\r\n0\r\n", b"X-Trailer: value\r\n")),
            ("chunk extensions for ever", endless(CHUNKED_HEAD + b"5c", b";name=value")),
            ("one endless trailer line",
             endless(CHUNKED_HEAD + b"%x\r\n" % len(CREATED) + CREATED + b"\r\n0\r\nX-Trailer: ", b"v" * 512)),
            ("one endless header line", endless(b"HTTP/1.1 201 Created\r\nX-Header: ", b"v" * 512)),
        ]
        for name, write in cases:
            with self.subTest(name), Http1Server(write) as server:
                result = self.publish_measured(f"http://127.0.0.1:{server.port}/api")
                self.assertEndsInTime(result)

    def flood(self, before, piece, head=True):
        """A script: read the request, send the final head (when `head`),
        then `before` and `piece` for ever."""
        def script(conn):
            conn.read_request()
            first = frame(HEADERS, END_HEADERS, 1, block(201, JSON)) if head else b""
            endless(first + before, piece)(conn.send_raw)
        return script

    def test_http2_floods(self):
        open_block = frame(HEADERS, 0, 1, block(201, JSON)[:3])
        trailers = frame(HEADERS, 0, 1, b"")
        cases = [
            ("SETTINGS", b"", frame(SETTINGS, 0, 0), (False, True)),
            ("PING", b"", frame(PING, 0, 0, b"12345678"), (False, True)),
            ("empty DATA", b"", frame(DATA, 0, 1), (True,)),
            ("unknown frame type", b"", frame(UNKNOWN, 0, 0, b"x"), (False, True)),
            ("PRIORITY", b"", frame(PRIORITY, 0, 1, struct.pack(">IB", 0, 16)), (False, True)),
            ("CONTINUATION of the head", open_block, frame(CONTINUATION, 0, 1), (False,)),
            ("CONTINUATION of trailers", trailers, frame(CONTINUATION, 0, 1), (True,)),
        ]
        for name, before, piece, heads in cases:
            for head in heads:
                with self.subTest(name, after_the_head=head), \
                        H2Server(self.flood(before, piece, head), self.cert, self.key) as server:
                    result = self.publish_measured(f"https://127.0.0.1:{server.port}/api")
                    self.assertEndsInTime(result)

    def refusing(self, refusals, refuse):
        """A script: the first `refusals` connections refuse the request
        (`refuse(conn)`), the next ones answer; returns (script, counter)."""
        count = {"connections": 0}
        lock = threading.Lock()

        def script(conn):
            with lock:
                count["connections"] += 1
                number = count["connections"]
            conn.read_request()
            if number > refusals:
                conn.respond(201, JSON, CREATED)
            else:
                refuse(conn)
            while True:  # until the client closes the connection
                conn.read_frame()
        return script, count

    def test_refused_stream_goes_again(self):
        def reset(conn):
            conn.send(RST_STREAM, 0, 1, struct.pack(">I", REFUSED_STREAM))

        def go_away(conn):
            conn.send(GOAWAY, 0, 0, struct.pack(">II", 0, 0))

        for name, refuse in [("REFUSED_STREAM", reset), ("GOAWAY leaving the stream out", go_away)]:
            with self.subTest(name):
                script, count = self.refusing(2, refuse)
                with H2Server(script, self.cert, self.key) as server:
                    result = self.publish(f"https://127.0.0.1:{server.port}/api", SSL_CERT_FILE=self.ca.ca_file)
                self.assertRun(result, stdout=CREATED_REPORT)
                self.assertEqual(count["connections"], 3)

    def test_always_refused(self):
        script, count = self.refusing(10, lambda conn: conn.send(RST_STREAM, 0, 1, struct.pack(">I", REFUSED_STREAM)))
        with H2Server(script, self.cert, self.key) as server:
            base = f"https://127.0.0.1:{server.port}/api"
            result = self.publish(base, SSL_CERT_FILE=self.ca.ca_file)
        self.assertFails(result, f'send request: Post "{base}/triggers": http2: stream error: '
                                 "HTTP/2 stream 1 was not closed cleanly: REFUSED_STREAM (err 7)")
        self.assertEqual(count["connections"], 3)


if __name__ == "__main__":
    unittest.main()
