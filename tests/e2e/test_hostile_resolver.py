"""Name resolution when the system's resolver cannot be trusted: names
under localhost are loopback without asking anyone, and a resolver that
does not answer, or fails, is told apart from a name that does not exist.

Each case runs the tool in a sandbox of its own (servers/resolver_sandbox.py:
a new mount namespace whose hosts file is empty and whose resolv.conf names
a loopback DNS stub of the test's own), so that the machine's resolver is
neither asked nor changed."""

import json
import os
import shutil
import subprocess
import sys
import unittest

from harness import TOKEN, Result, base_env, program_command, program_env
from publish_support import CREATED_REPORT, PublishTestCase

SANDBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "servers", "resolver_sandbox.py")


def sandbox_available():
    """A mount namespace can be made here (root and unshare)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    return probe.returncode == 0


@unittest.skipUnless(sandbox_available(), "needs root and unshare for a resolver sandbox of the test's own")
class ResolverSandboxTest(PublishTestCase):

    def publish_in_sandbox(self, mode, base_url, *extra):
        argv = ["orvanta-trigger", "publish", "--manifest", self.manifest_path, "--base-url", base_url] + list(extra)
        command = program_command(argv)
        launch = {"args": command["args"], "executable": command["executable"],
                "env": program_env(base_env(AGENT_SERVICE_TOKEN=TOKEN)), "cwd": self.dir}
        proc = subprocess.run(["unshare", "-m", sys.executable, SANDBOX, mode, json.dumps(launch)],
                              capture_output=True, timeout=120)
        self.assertNotIn(TOKEN.encode(), proc.stdout + proc.stderr)
        return Result(proc.stdout, proc.stderr, proc.returncode)

    def test_localhost_names_are_loopback_without_a_resolver(self):
        # The hosts file has no line for localhost, and the name server never
        # answers: only a client that asks nobody reaches the server.
        for host in ["localhost", "LOCALHOST.", "api.localhost", "a.b.localhost"]:
            with self.subTest(host):
                result = self.publish_in_sandbox("silent", f"http://{host}:{{port}}/api", "--timeout", "5s")
                self.assertRun(result, stdout=CREATED_REPORT)

    def test_a_failing_resolver_is_not_a_missing_name(self):
        temporary = "lookup api.orvanta.test: temporary failure in name resolution"
        cases = [
            ("no answer", "silent", temporary),
            ("server failure", "servfail", temporary),
            ("no such name", "nxdomain", "lookup api.orvanta.test: host name not found"),
        ]
        for name, mode, cause in cases:
            with self.subTest(name):
                base = "http://api.orvanta.test/api"
                result = self.publish_in_sandbox(mode, base, "--timeout", "10s")
                self.assertFails(result, f'send request: Post "{base}/triggers": {cause}')


if __name__ == "__main__":
    unittest.main()
