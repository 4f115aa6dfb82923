"""HTTP/2 over TLS. Against a real nghttpd on loopback: the client offers h2
and http/1.1, the server selects h2, and the request travels with the fields
the HTTP/1.1 request has, in lower case, with method, scheme, authority and
path in the protocol's own fields. nghttpd logs every field it receives and
answers a POST with the uploaded body. Against a scripted server: flow
control both ways, header blocks in every representation, and servers that
reset the stream, go away or break the protocol."""

import gzip
import re
import struct
import time
import unittest

from harness import TOKEN
from publish_support import CREATED, CREATED_REPORT, ECHO_REPORT, PublishTestCase
from servers.external import Nghttpd, Tinyproxy, loopback_alias
from servers.h2_server import (CONTINUATION, DATA, END_HEADERS, END_STREAM, GOAWAY, HEADERS, PADDED, PING,
                               RST_STREAM, H2Server, block, integer)
from servers.tls_ca import TestCA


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

    def test_request_over_h2_through_a_proxy_tunnel(self):
        alias, alias_address = loopback_alias()
        with TestCA() as ca, Tinyproxy() as proxy:
            server = Nghttpd(*ca.issue("server", [f"DNS:{alias}"])).start(host=alias_address)
            self.addCleanup(server.stop)
            result = self.publish(f"https://{alias}:{server.port}/api/v1", HTTPS_PROXY=proxy.url,
                                  SSL_CERT_FILE=ca.ca_file)
            log = server.wait_for_log(r"recv DATA frame <length=\d+, flags=0x01, stream_id=1>")
            proxy_log = proxy.requests_log()

        self.assertRun(result, stdout=ECHO_REPORT)
        self.assertIn("The negotiated protocol: h2\n", log)
        self.assertIn((":authority", f"{alias}:{server.port}"), server.received_headers(stream_id=1))
        self.assertRegex(proxy_log, rf"CONNECT {re.escape(alias)}:{server.port} HTTP/1\.1")

    def test_bodies_larger_than_the_windows(self):
        # About 128 KB of manifest each way: the upload waits for nghttpd's
        # window updates, and its echo arrives only if the client gives the
        # window back as it reads.
        methods = [f"method-{i:06}" for i in range(8000)]
        payload = ('{"service_name":"mail-incoming","methods_of_invocation":['
                   + ",".join(f'"{m}"' for m in methods) + "]}").encode()
        self.write("orvanta-trigger.json", payload)
        with TestCA() as ca, Nghttpd(*ca.issue("server", ["IP:127.0.0.1"])) as server:
            result = self.publish(f"https://127.0.0.1:{server.port}/api", SSL_CERT_FILE=ca.ca_file)
            log = server.wait_for_log(r"recv DATA frame <length=\d+, flags=0x01, stream_id=1>")

        self.assertGreater(len(payload), 65535)
        received = sum(int(n) for n in re.findall(r"recv DATA frame <length=(\d+), flags=0x0[01], stream_id=1>", log))
        self.assertEqual(received, len(payload))
        report = (b"Trigger created successfully.\n"
                  b"profile: default\n"
                  b"service_name: mail-incoming\n"
                  b"methods_of_invocation: [" + ", ".join(methods).encode() + b"]\n"
                  b"\n"
                  b"response:\n"
                  b"{\n"
                  b'  "service_name": "mail-incoming",\n'
                  b'  "methods_of_invocation": [\n'
                  + b",\n".join(b'    "' + m.encode() + b'"' for m in methods) + b"\n"
                  b"  ]\n"
                  b"}\n")
        self.assertRun(result, stdout=report)


# "/x/" and every byte a field value may hold (tab, 0x20-0x7E, 0x80-0xFF),
# Huffman-coded.
FIELD_BYTES = b"/x/\t" + bytes(range(0x20, 0x7F)) + bytes(range(0x80, 0x100))
FIELD_BYTES_HUFFMAN = bytes.fromhex(
    "63cb1ffffd4a7f1fcffd7fe55f8ff5fd7f7f3fefe965d80044cb4db8ebcfdcfbfff907fdff9ffa86edebf830e2c7932e"
    "6cfa34ead7b36eedfc38f2fce7fbffbfffe1ffcfff22fffa38c921659a7374eb45351ebed62136f7f1e7d7bfffdff3ff"
    "dffeffff37fffa5fffcffffd1fffe9ffffa9fffeaffffd9ffff5bfffed7fffdbffffb9ffff77fffef7ffff5ffffdffff"
    "fecffffedffff5fffff07ffff77fffe1ffffc5ffff8fffff27fff73fffd8ffffcbfffecffffe6ffffcfffffdffffed7f"
    "ff77fffa7fffdbffff73ffff47fffe9fffef7fffeaffff77fffdefffff0fffefffffbfffffafffff67fff83fffc3ffff"
    "07fff8bffff6ffffc3ffffbbffff7ffff57fffc5ffff1ffffc9ffffc3fffe5ffff9bffff8fffffc1fffff0ffff5ffff1"
    "ffff9fffff97fffd1ffffecfffff8bffffe3fffff93ffffef7ffffdffffff97ffffc7ffffdbfffcbfffc7fffff37ffff"
    "e0fffffc3fffff3fffffe2fffff2ffff27fff97ffffe8fffffa7ffffff7fffff1fffffe4fffffcbfffd9ffffe7fffdbf"
    "ffe6ffffa7fffcffffe8ffffe7ffff57fffd7ffffeefffff7fffffa7ffffafffffd5ffffd3ffffebfffffcdfffff67ff"
    "ffdbfffff9ffffff47ffffe9fffffd5fffffafffffffbfffff67ffffedfffffddfffffbffffff87ffffddf")

# The server's answer, as CREATED_REPORT shows it.
JSON = [("content-type", "application/json")]
FRAMING = "http2: error in the HTTP2 framing layer"


def answer(conn):
    conn.read_request()
    conn.respond(201, JSON, CREATED)


class ScriptedServerTest(PublishTestCase):
    """The client against a server that follows a script, frame by frame."""

    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA()
        cls.cert, cls.key = cls.ca.issue("server", ["IP:127.0.0.1"])

    @classmethod
    def tearDownClass(cls):
        cls.ca.close()

    def serve(self, script, *extra):
        """Publishes to a server running `script`; returns (result, server)."""
        with H2Server(script, self.cert, self.key) as server:
            base = f"https://127.0.0.1:{server.port}/api"
            result = self.publish(base, *extra, SSL_CERT_FILE=self.ca.ca_file)
            server.done.wait(10)
        self.url = f'Post "{base}/triggers"'
        return result, server

    def test_bodies_larger_than_the_windows_both_ways(self):
        # The request body is larger than the window the client starts with,
        # and the server grants more only as DATA arrives; it pings before it
        # answers, and its answer is larger than the client's first window.
        methods = [f"method-{i:06}" for i in range(8000)]
        self.write("orvanta-trigger.json", '{"service_name":"mail-incoming","methods_of_invocation":['
                   + ",".join(f'"{m}"' for m in methods) + "]}")
        payload = ('{"service_name":"mail-incoming","methods_of_invocation":['
                   + ",".join(f'"{m}"' for m in methods) + "]}").encode()
        padding = b"x" * 300000
        received = {}

        def script(conn):
            received["body"] = conn.read_request(on_data=lambda c, data: c.grant(len(data)))
            conn.send(PING, 0, 0, b"8 bytes!")
            received["ping"] = conn.read_until(PING, 0x1)[3]
            conn.respond(201, JSON, CREATED[:-1] + b',"note":"' + padding + b'"}')

        result, server = self.serve(script)
        self.assertEqual(server.errors, [])
        self.assertEqual(received["body"], payload)
        self.assertEqual(received["ping"], b"8 bytes!")
        self.assertEqual(result.status, 0, result.stderr)
        self.assertEqual(result.stdout, CREATED_REPORT[:-3] + b',\n  "note": "' + padding + b'"\n}\n')

    def test_server_shrinks_the_window_and_pings_during_the_upload(self):
        # The server's SETTINGS cut the stream window to 1000 bytes after the
        # client has used the first window, so the stream window goes below
        # zero; the server grants 500 bytes at a time and pings in between.
        methods = [f"method-{i:06}" for i in range(8000)]
        payload = ('{"service_name":"mail-incoming","methods_of_invocation":['
                   + ",".join(f'"{m}"' for m in methods) + "]}").encode()
        self.write("orvanta-trigger.json", payload)
        received = {"pings": 0}

        def on_data(conn, data):
            conn.grant(len(data))
            if received["pings"] < 3:
                received["pings"] += 1
                conn.send(PING, 0, 0, b"ping%04d" % received["pings"])

        def script(conn):
            received["body"] = conn.read_request(on_data=on_data)
            conn.respond(201, JSON, CREATED)

        with H2Server(script, self.cert, self.key, settings=[(0x4, 1000)]) as server:
            result = self.publish(f"https://127.0.0.1:{server.port}/api", SSL_CERT_FILE=self.ca.ca_file)
            server.done.wait(10)
        self.assertEqual(server.errors, [])
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(received["body"], payload)
        acks = [f[3] for f in server.received(PING) if f[1] & 0x1]
        self.assertEqual(acks, [b"ping0001", b"ping0002", b"ping0003"])

    def test_header_blocks_in_every_form(self):
        # An interim head adds content-encoding to the dynamic table; the
        # final head refers to it by index, carries a Huffman-coded status,
        # is padded and split over HEADERS and CONTINUATION.
        def script(conn):
            conn.read_request()
            interim = integer(8, 4) + b"\x03100" + b"\x40\x10content-encoding\x04gzip"
            conn.send(HEADERS, END_HEADERS, 1, interim)
            final = (integer(8, 4) + b"\x82\x10\x03"  # :status "201", Huffman-coded
                     + integer(62, 7, 0x80)  # content-encoding: gzip, from the dynamic table
                     + b"\x00\x0ccontent-type\x10application/json")
            pad = 5
            conn.send(HEADERS, PADDED, 1, bytes([pad]) + final[:4] + b"\x00" * pad)
            conn.send(CONTINUATION, END_HEADERS, 1, final[4:])
            conn.send_data(gzip.compress(CREATED))

        result, _ = self.serve(script)
        self.assertRun(result, stdout=CREATED_REPORT)

    def test_huffman_code_of_every_byte_a_field_may_hold(self):
        # The Location is refused (it holds a tab); the message quotes it
        # whole, the same whether it came Huffman-coded or plain.
        def redirect(value, huffman):
            def script(conn):
                conn.read_request()
                location = integer(46, 4) + integer(len(value), 7, 0x80 if huffman else 0) + value
                conn.send(HEADERS, END_HEADERS | END_STREAM, 1, integer(8, 4) + b"\x03307" + location)
                conn.wait_for_close()
            return script

        coded, _ = self.serve(redirect(FIELD_BYTES_HUFFMAN, True))
        plain, _ = self.serve(redirect(FIELD_BYTES, False))
        self.assertIn(b'failed to parse Location header "/x/\\t !', plain.stderr)
        after_url = b'/triggers": '
        self.assertEqual((coded.status, coded.stderr.split(after_url)[1]), (1, plain.stderr.split(after_url)[1]))

    def test_server_failures(self):
        def reset(code):
            def script(conn):
                conn.read_request()
                conn.send(RST_STREAM, 0, 1, struct.pack(">I", code))
                conn.wait_for_close()
            return script

        def go_away(conn):
            conn.read_request()
            conn.send(GOAWAY, 0, 0, struct.pack(">II", 0, 2))
            conn.wait_for_close()

        def close_before_answer(conn):
            conn.read_request()
            conn.close()

        def close_in_body(conn):
            conn.read_request()
            conn.send(HEADERS, END_HEADERS, 1, block(201, JSON))
            conn.send(DATA, 0, 1, CREATED[:10])
            time.sleep(0.5)
            conn.close()

        def no_status(conn):
            conn.read_request()
            conn.send(HEADERS, END_HEADERS | END_STREAM, 1, b"\x00\x01a\x01b")
            conn.wait_for_close()

        def short_ping(conn):
            conn.read_request()
            conn.send(PING, 0, 0, b"7 bytes")
            conn.wait_for_close()

        def silent(conn):
            conn.read_request()
            conn.wait_for_close()

        def broken_frame_after_the_body(conn):
            conn.read_request()
            conn.send(HEADERS, END_HEADERS, 1, block(201, JSON))
            conn.send(DATA, 0, 1, CREATED)
            time.sleep(0.3)
            conn.send(PING, 0, 0, b"7 bytes")
            conn.wait_for_close()

        sent = "send request: {url}: "
        stream_error = sent + "http2: stream error: HTTP/2 stream 1 was not closed cleanly: "
        # name, script, extra options, the message.
        cases = [
            ("stream reset", reset(1), [], stream_error + "PROTOCOL_ERROR (err 1)"),
            ("stream cancelled", reset(8), [], stream_error + "CANCEL (err 8)"),
            ("goaway before the answer", go_away, [],
             sent + "http2: server went away without processing the request: GOAWAY INTERNAL_ERROR (err 2)"),
            ("closed before the answer", close_before_answer, [], sent + "unexpected EOF"),
            ("closed in the body", close_in_body, [], "read response: unexpected EOF"),
            ("head without a status", no_status, [], stream_error + "PROTOCOL_ERROR (err 1)"),
            ("ping of the wrong size", short_ping, [], sent + FRAMING),
            ("broken frame after the body", broken_frame_after_the_body, [], "read response: " + FRAMING),
            ("time limit", silent, ["--timeout", "2s"],
             sent + "context deadline exceeded (client time limit exceeded while awaiting headers)"),
        ]
        for name, script, extra, message in cases:
            with self.subTest(name):
                result, _ = self.serve(script, *extra)
                self.assertFails(result, message.format(url=self.url))

    def test_header_blocks_count_against_the_head_limit(self):
        def in_pieces(block_bytes, piece, end_stream):
            frames = []
            for at in range(0, len(block_bytes), piece):
                last = at + piece >= len(block_bytes)
                flags = (END_HEADERS if last else 0) | (END_STREAM if at == 0 and end_stream else 0)
                frames.append((HEADERS if at == 0 else CONTINUATION, flags, block_bytes[at:at + piece]))
            return frames

        def heads(*blocks):
            def script(conn):
                conn.read_request()
                for block_bytes, end_stream in blocks:
                    for kind, flags, payload in in_pieces(block_bytes, 16384 if len(block_bytes) > 1 << 20 else 1,
                                                          end_stream):
                        conn.send(kind, flags, 1, payload)
                conn.send_data(CREATED)
                conn.wait_for_close()
            return script

        big = "v" * (9 << 20)
        small = block(201, JSON + [("x-filler", "f" * 5000)])
        cases = [
            # 5 KB in 5000 frames of one byte: a valid head, however cut up.
            ("a head in 5000 frames", heads((small, False)), None),
            ("9 MiB interim, then 9 MiB final", heads((block(103, [("x-big", big)]), False),
                                                      (block(201, JSON + [("x-big", big)]), False)),
             "send request: {url}: read from {authority}: too large response headers"),
        ]
        for name, script, message in cases:
            with self.subTest(name):
                result, server = self.serve(script)
                if message is None:
                    self.assertRun(result, stdout=CREATED_REPORT)
                else:
                    self.assertFails(result, message.format(url=self.url, authority=f"127.0.0.1:{server.port}"))

    def test_refused_on_every_connection(self):
        def go_away(conn):
            conn.read_request()
            conn.send(GOAWAY, 0, 0, struct.pack(">II", 0, 0))
            conn.wait_for_close()

        result, _ = self.serve(go_away)
        self.assertFails(result, f"send request: {self.url}: http2: server went away without processing the "
                                 "request: GOAWAY NO_ERROR (err 0)")


if __name__ == "__main__":
    unittest.main()
