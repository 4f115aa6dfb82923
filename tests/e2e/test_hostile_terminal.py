"""Server text that would act on a terminal: on a terminal the tool shows its
control characters escaped; into a pipe or a file it writes the bytes as the
server sent them.

The binary runs with one stream on a pseudo-terminal and the other on a
pipe. Output post-processing is switched off on the terminal, so that the
master side reads exactly the bytes the tool wrote (no "\\n" -> "\\r\\n").
"""

import errno
import os
import subprocess
import termios
import threading
import unittest

from harness import TOKEN, Result, base_env, error_line, linux_only, program_command, usage
from publish_support import PublishTestCase
from servers.http_server import ScriptedServer, reply

HOSTILE = b"bad\r\nError: fake\x1b[31m\rred"


def read_until_closed(fd, sink):
    """Reads the master side of a pty until every writer has gone (EIO)."""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError as e:
            if e.errno == errno.EIO:
                return
            raise
        if not chunk:
            return
        sink.append(chunk)


def run_on_terminal(args, env, terminal):
    """Runs the binary with the stream `terminal` ("stdout" or "stderr") on a
    pseudo-terminal and the other one on a pipe; returns a Result."""
    master, slave = os.openpty()
    try:
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST  # oflag: bytes pass as written
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, terminal: slave}
        proc = subprocess.Popen(**program_command(["orvanta-trigger"] + list(args)), env=env,
                                stdin=subprocess.DEVNULL, **streams)
    finally:
        os.close(slave)
    try:
        chunks = []
        reader = threading.Thread(target=read_until_closed, args=(master, chunks))
        reader.start()
        out, err = proc.communicate(timeout=120)  # the stream on the pty reads as None
        reader.join(timeout=120)
    finally:
        os.close(master)
    shown = b"".join(chunks)
    result = Result(shown, err, proc.returncode) if terminal == "stdout" else Result(out, shown, proc.returncode)
    if TOKEN.encode() in result.stdout or TOKEN.encode() in result.stderr:
        raise AssertionError(f"the service token leaked into the output: {result!r}")
    return result


@linux_only("pseudo-terminals (the Windows build tells a console by GetConsoleMode; unverified on a real console)")
class TerminalPublishTestCase(PublishTestCase):
    def publish_on(self, terminal, answer):
        """Publishes against a server that answers with `answer`; `terminal`
        names the stream on the pty, or None for pipes on both."""
        with ScriptedServer([answer]) as server:
            if terminal is None:
                return self.publish(server.url("/api"))
            args = ["publish", "--manifest", self.manifest_path, "--base-url", server.url("/api")]
            return run_on_terminal(args, base_env(AGENT_SERVICE_TOKEN=TOKEN), terminal)


class HostileErrorAnswerTest(TerminalPublishTestCase):
    def test_error_line_is_escaped_only_on_a_terminal(self):
        cases = [
            (HOSTILE, rb"bad\r\nError: fake\x1b[31m\rred"),
            (b"a\x9b31mb", rb"a\x9b31mb"),  # a lone CSI byte, not UTF-8
            (b"a\xc2\x9b31mb\x7f", rb"a\u009b31mb\x7f"),  # CSI as a UTF-8 C1 character, DEL
            (b"\x07\x08x\x0c\x0b\x00", rb"\a\bx\f\v\x00"),
            # Printable text of any script, tabs and backslashes stay as they are.
            ("caf\u00e9\t\u2603 \\x1b".encode(), "caf\u00e9\t\u2603 \\x1b".encode()),
        ]
        prefix = b"server returned HTTP 500: "
        for body, escaped in cases:
            # stderr on the terminal; on a pipe (stdout on a pipe or on the terminal).
            for terminal, shown in (("stderr", escaped), (None, body), ("stdout", body)):
                with self.subTest(body=body, terminal=terminal):
                    result = self.publish_on(terminal, reply(500, b"\n " + body + b" \n"))
                    self.assertRun(result, stderr=error_line(prefix + shown), status=1)

    def test_command_word_is_escaped_in_the_error_line_on_a_terminal(self):
        # The whole error line is made visible, the user's own text in it too.
        result = run_on_terminal(["pub\x1b[2Jlish\r"], base_env(), "stderr")
        self.assertRun(result, stderr=usage() + error_line(rb"unknown command: pub\x1b[2Jlish\r"), status=1)


# The server's values hold ESC, CR, BEL, a line feed and a C1 CSI, all as JSON
# escapes; the response block shows the body's text, which is plain ASCII.
CREATED_HOSTILE = (b'{"id":"trg\\u001b[2J\\r1","service_name":"svc\\u001b]0;x\\u0007\\rname",'
                   b'"methods_of_invocation":["web\\u009bhook","poll\\ning"]}')


def creation_report(id_line, name_line, methods_line):
    return (b"Trigger created successfully.\nprofile: default\n"
            b"id: " + id_line + b"\nservice_name: " + name_line + b"\nmethods_of_invocation: " + methods_line +
            b'\n\nresponse:\n{\n  "id": "trg\\u001b[2J\\r1",\n  "service_name": "svc\\u001b]0;x\\u0007\\rname",\n'
            b'  "methods_of_invocation": [\n    "web\\u009bhook",\n    "poll\\ning"\n  ]\n}\n')


class HostileCreationReportTest(TerminalPublishTestCase):
    def test_server_values_are_escaped_only_on_a_terminal(self):
        escaped = creation_report(rb"trg\x1b[2J\r1", rb"svc\x1b]0;x\a\rname", rb"[web\u009bhook, poll\ning]")
        unchanged = creation_report(b"trg\x1b[2J\r1", b"svc\x1b]0;x\x07\rname", b"[web\xc2\x9bhook, poll\ning]")
        # stdout on the terminal; on a pipe (stderr on a pipe or on the terminal).
        for terminal, stdout in (("stdout", escaped), (None, unchanged), ("stderr", unchanged)):
            with self.subTest(terminal=terminal):
                self.assertRun(self.publish_on(terminal, reply(201, CREATED_HOSTILE)), stdout=stdout)

    def test_laid_out_answer_is_escaped_only_on_a_terminal(self):
        # JSON lets DEL, C1 characters and stray bytes stand raw in a string,
        # and white space after the value may hold a carriage return.
        body = b'{"id":"a\x7f\xc2\x9b\x9bb","service_name":"s","methods_of_invocation":[]}\r\n'
        report = (b"Trigger created successfully.\nprofile: default\nid: %s\nservice_name: s\n"
                  b"methods_of_invocation: []\n\nresponse:\n{\n  \"id\": \"%s\",\n  \"service_name\": \"s\",\n"
                  b"  \"methods_of_invocation\": []\n}%s\n")
        # The decoded id holds U+FFFD for the stray byte; the response block
        # shows the body's own bytes.
        escaped = report % (b"a\\x7f\\u009b\xef\xbf\xbdb", rb"a\x7f\u009b\x9bb", b"\\r\n")
        unchanged = report % (b"a\x7f\xc2\x9b\xef\xbf\xbdb", b"a\x7f\xc2\x9b\x9bb", b"\r\n")
        for terminal, stdout in (("stdout", escaped), (None, unchanged)):
            with self.subTest(terminal=terminal):
                self.assertRun(self.publish_on(terminal, reply(201, body)), stdout=stdout)


if __name__ == "__main__":
    unittest.main()
