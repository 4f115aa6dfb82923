"""Connecting: a resolver that never answers ends at the deadline, a name
whose first address is silent connects through its second, and IPv4-mapped
IPv6 addresses connect as written.

The tests that need names run the program in a mount namespace of their own
(`unshare -m`), with /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf
bound to files the test writes, so that the machine's resolver is never
asked. The name server they point at is the test's own, on loopback."""

import os
import random
import shutil
import socket
import subprocess
import threading
import unittest

from harness import TOKEN, base_env, program_command, program_env
from publish_support import CREATED, CREATED_REPORT, PublishTestCase, closed_port
from servers.http_server import ScriptedServer, reply
from servers.listener import Listener

AWAITING_HEADERS = " (client time limit exceeded while awaiting headers)"
# A loopback address for the test's name server, away from any the machine uses.
# A loopback address of this run's own, so that runs side by side (another
# build's tests, say) do not take one another's port 53.
NAME_SERVER = f"127.53.{random.randrange(1, 250)}.{random.randrange(1, 250)}"

# Binds the files given after the command's own arguments over the system's,
# then runs the program.
_BIND_AND_RUN = ('mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && '
                 'mount --bind "$3" /etc/nsswitch.conf && shift 3 && exec "$@"')


def _namespaces_unavailable():
    """Why a private mount namespace cannot be made here, or None."""
    if shutil.which("unshare") is None:
        return "unshare is not installed"
    probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount --bind /dev/null /etc/hosts"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    if probe.returncode != 0:
        return "no private mount namespace here: " + probe.stdout.decode(errors="replace").strip()
    return None


class NameServer:
    """A name server on NAME_SERVER:53 that counts the queries it takes and
    answers none of them, or, when `no_such_name`, answers each with "no
    such name" (RCODE 3)."""

    def __init__(self, no_such_name=False):
        self.queries = 0
        self._no_such_name = no_such_name
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((NAME_SERVER, 53))
        self._socket.settimeout(0.1)  # so that the thread sees the stop
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._take, daemon=True)

    def _take(self):
        while not self._stopping.is_set():
            try:
                query, peer = self._socket.recvfrom(4096)
            except TimeoutError:
                continue
            self.queries += 1
            if self._no_such_name and len(query) >= 12:
                # The query's id and question, flagged as an answer
                # (recursion desired and available) with RCODE 3.
                self._socket.sendto(query[:2] + b"\x81\x83" + query[4:6] + b"\0\0\0\0\0\0" + query[12:], peer)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        self._thread.join(timeout=10)
        self._socket.close()


class SilentListener(Listener):
    """A listener whose queue is full, so that the system drops every further
    connection request: an address that never answers."""

    def __init__(self, host, port):
        super().__init__(host, backlog=0, port=port)
        self._filler = socket.create_connection((host, port), timeout=10)

    def start(self):
        return self  # nothing is ever accepted

    def stop(self):
        self._filler.close()
        super().stop()


_UNAVAILABLE = _namespaces_unavailable()


class ConnectTest(PublishTestCase):

    def run_isolated(self, args, hosts, timeout=60):
        """Runs the program with `args` in a mount namespace whose resolver
        knows `hosts` (the text of a hosts file) and asks NAME_SERVER for
        any other name."""
        files = [self.write("hosts", hosts),
                 self.write("resolv.conf", f"nameserver {NAME_SERVER}\noptions timeout:30 attempts:1\n"),
                 self.write("nsswitch.conf", "hosts: files dns\n")]
        command = program_command(["orvanta-trigger"] + list(args))
        program = command["args"] if command["executable"] is None else [command["executable"]] + command["args"][1:]
        env = program_env(base_env(AGENT_SERVICE_TOKEN=TOKEN))
        proc = subprocess.run(["unshare", "-m", "sh", "-c", _BIND_AND_RUN, "sh"] + files + program, env=env,
                              cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        for output in (proc.stdout, proc.stderr):
            self.assertNotIn(TOKEN.encode(), output)
        return proc

    def publish_isolated(self, base_url, hosts, *extra, run_limit=60):
        proc = self.run_isolated(["publish", "--manifest", self.manifest_path, "--base-url", base_url] + list(extra),
                                 hosts, run_limit)
        return proc.stdout, proc.stderr, proc.returncode

    @unittest.skipIf(_UNAVAILABLE, _UNAVAILABLE or "")
    def test_a_resolver_that_never_answers_ends_at_the_deadline(self):
        # The name server is asked for 30 s; a program that waits for its
        # resolver (at the deadline or at its exit) runs into the run's
        # limit of 20 s.
        with NameServer() as server:
            try:
                outcome = self.publish_isolated("http://api.example.test/api/v1", "127.0.0.1 localhost\n",
                                                "--timeout", "2s", run_limit=20)
            except subprocess.TimeoutExpired:
                self.fail("the program waited for the resolver past its deadline")
        self.assertEqual(outcome, (b"", b'Error: send request: Post "http://api.example.test/api/v1/triggers": '
                                   b"context deadline exceeded" + AWAITING_HEADERS.encode() + b"\n", 1))
        self.assertGreater(server.queries, 0)

    @unittest.skipIf(_UNAVAILABLE, _UNAVAILABLE or "")
    def test_a_silent_first_address_gives_way_to_the_second(self):
        # The name resolves to ::1 first (loopback IPv6 sorts before IPv4),
        # where nothing ever answers, then to 127.0.0.1, where the server is.
        with ScriptedServer([reply(201, CREATED)]) as server, SilentListener("::1", server.port):
            hosts = "127.0.0.1 localhost\n::1 api.example.test\n127.0.0.1 api.example.test\n"
            outcome = self.publish_isolated(f"http://api.example.test:{server.port}/api/v1", hosts)
        self.assertEqual(outcome, (CREATED_REPORT, b"", 0))
        self.assertEqual(len(server.requests), 1)
        self.assertEqual(server.requests[0].header("Host"), f"api.example.test:{server.port}".encode())

    @unittest.skipIf(_UNAVAILABLE, _UNAVAILABLE or "")
    def test_a_name_that_does_not_resolve(self):
        with NameServer(no_such_name=True) as server:
            outcome = self.publish_isolated("http://nowhere.example.test:8080/api", "127.0.0.1 localhost\n")
        self.assertEqual(outcome, (b"", b'Error: send request: Post "http://nowhere.example.test:8080/api/triggers": '
                                   b"lookup nowhere.example.test: host name not found\n", 1))
        self.assertGreater(server.queries, 0)

    @unittest.skipIf(_UNAVAILABLE, _UNAVAILABLE or "")
    def test_names_under_localhost_are_localhost(self):
        # The hosts file alone knows "localhost"; the name server would
        # answer that no other name exists.
        with NameServer(no_such_name=True), ScriptedServer([reply(201, CREATED)]) as server:
            outcome = self.publish_isolated(f"http://API.Localhost.:{server.port}", "127.0.0.1 localhost\n")
        self.assertEqual(outcome, (CREATED_REPORT, b"", 0))

    def test_an_ipv4_mapped_address_connects_as_written(self):
        with ScriptedServer([reply(201, CREATED)]) as server:
            result = self.publish(f"http://[::ffff:127.0.0.1]:{server.port}/api")
        self.assertRun(result, stdout=CREATED_REPORT)
        self.assertEqual(server.requests[0].header("Host"), f"[::ffff:127.0.0.1]:{server.port}".encode())

    def test_an_ipv4_mapped_address_refused_is_named_as_written(self):
        port = closed_port()
        self.assertFails(self.publish(f"http://[::ffff:127.0.0.1]:{port}/api"),
                         f'send request: Post "http://[::ffff:127.0.0.1]:{port}/api/triggers": '
                         f"connect to [::ffff:127.0.0.1]:{port}: connection refused")


if __name__ == "__main__":
    unittest.main()
