"""The CI recipes of docs/ci.md, run as their CI systems would run their
Linux jobs: the shell steps as written, against a stand-in release (the
built program laid out as the release's tarball, with its SHA256SUMS,
served on loopback) and the stand-in Trigger API of scripts/demo.sh. A pull
request validates and sends nothing; the main branch publishes once, with
the token from the environment."""

import functools
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import tarfile
import threading
import unittest

import yaml

from harness import TOKEN, WINDOWS, TestCase, runnable_program
from servers.http_server import ScriptedServer, accept_reply

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECIPES = os.path.join(ROOT, "docs", "ci.md")
MANIFEST = os.path.join(ROOT, "examples", "orvanta-trigger.json")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(orvanta-trigger VERSION ([0-9.]+)", f.read()).group(1)


def recipes():
    """The YAML blocks of docs/ci.md, in order: GitHub's, then GitLab's."""
    with open(RECIPES, encoding="utf-8") as f:
        return [yaml.safe_load(block) for block in re.findall(r"```yaml\n(.*?)```", f.read(), re.S)]


def condition_holds(condition, values):
    """The conditions the recipes use: clauses `A == B` joined by `&&`, each
    side a known name or a quoted text. Anything else fails the test."""
    for clause in condition.split("&&"):
        left, right = (side.strip() for side in clause.split("=="))
        sides = []
        for side in (left, right):
            if side[:1] in "'\"":
                sides.append(side[1:-1])
            elif side in values:
                sides.append(values[side])
            else:
                raise AssertionError(f"condition not understood: {condition!r}")
        if sides[0] != sides[1]:
            return False
    return True


class StandInRelease:
    """The tarball scripts/release.sh makes, from the program under test, and
    SHA256SUMS, served over HTTP on loopback."""

    def __init__(self, directory, version):
        top = f"orvanta-trigger-{version}-linux-x86_64"
        self.tarball = f"{top}.tar.gz"
        with tarfile.open(os.path.join(directory, self.tarball), "w:gz", compresslevel=1) as tar:
            tar.add(runnable_program(directory), arcname=f"{top}/bin/orvanta-trigger")
        with open(os.path.join(directory, self.tarball), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(directory, "SHA256SUMS"), "w", encoding="utf-8") as f:
            f.write(f"{digest}  {self.tarball}\n")
        handler = functools.partial(QuietHandler, directory=directory)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@unittest.skipIf(WINDOWS, "the recipes' shell steps run on Linux")
class CiRecipeTest(TestCase):
    def setUp(self):
        super().setUp()
        if shutil.which("curl") is None:
            self.skipTest("curl is not installed (scripts/install-deps.sh --tests)")
        self.version = project_version()
        release_dir = os.path.join(self.dir, "served")
        os.mkdir(release_dir)
        self.release = StandInRelease(release_dir, self.version)
        self.addCleanup(self.release.stop)
        self.api = ScriptedServer(accept_reply).start()
        self.addCleanup(self.api.stop)
        self.base_url = self.api.url("/api/v1")

    def checkout(self, name):
        """A fresh checkout: the repository's manifest at its root."""
        work = os.path.join(self.dir, name)
        os.makedirs(os.path.join(work, "tmp"))
        shutil.copy(MANIFEST, os.path.join(work, "orvanta-trigger.json"))
        return work

    def shell(self, script, env, cwd):
        result = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", script],
                                env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=120)
        self.assertNotIn(TOKEN.encode(), result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, f"{script}\n{result.stdout!r}\n{result.stderr!r}")
        return result.stdout

    def expected_report(self):
        posted = self.api.requests
        self.assertEqual(len(posted), 1)
        self.assertTrue(posted[0].head.startswith(b"POST /api/v1/triggers HTTP/1.1\r\n"), posted[0].head)
        self.assertIn(b"\r\nAuthorization: Bearer " + TOKEN.encode() + b"\r\n", posted[0].head)
        return posted[0]

    def run_github(self, event, ref):
        """The linux job's run steps, for one event; its output."""
        workflow = recipes()[0]
        work = self.checkout(f"github-{event}")
        github_path = os.path.join(work, "tmp", "github_path")
        open(github_path, "w").close()
        values = {"github.event_name": event, "github.ref": ref}
        secrets = {"secrets.AGENT_SERVICE_TOKEN": TOKEN, "vars.ORVANTA_BASE_URL": self.base_url}
        env = {"PATH": os.environ["PATH"], "HOME": self.dir, "RUNNER_TEMP": os.path.join(work, "tmp"),
               "GITHUB_PATH": github_path}
        env.update({k: str(v) for k, v in workflow["env"].items()})
        env["ORVANTA_RELEASE_URL"] = self.release.url  # where this test's release is
        output = b""
        for step in workflow["jobs"]["linux"]["steps"]:
            if "run" not in step or not condition_holds(step.get("if", "'a' == 'a'"), values):
                continue
            step_env = dict(env)
            for key, value in step.get("env", {}).items():
                inner = re.fullmatch(r"\$\{\{ (\S+) \}\}", value)
                step_env[key] = secrets[inner.group(1)] if inner else value
            with open(github_path, encoding="utf-8") as f:
                added = [line.strip() for line in f if line.strip()]
            step_env["PATH"] = os.pathsep.join(list(reversed(added)) + [env["PATH"]])
            output += self.shell(step["run"], step_env, work)
        return output

    def run_gitlab(self, pipeline_source, branch):
        """Every job whose rules let it run, before_script and script as one
        shell each, as GitLab runs them; their output."""
        pipeline = recipes()[1]
        work = self.checkout(f"gitlab-{pipeline_source}")
        values = {"$CI_PIPELINE_SOURCE": pipeline_source, "$CI_COMMIT_BRANCH": branch,
                  "$CI_DEFAULT_BRANCH": "main"}
        env = {"PATH": os.environ["PATH"], "HOME": self.dir, "CI_BUILDS_DIR": os.path.join(work, "tmp"),
               # CI/CD variables from the project's settings:
               "AGENT_SERVICE_TOKEN": TOKEN, "ORVANTA_BASE_URL": self.base_url}
        env.update({k: str(v) for k, v in pipeline["variables"].items()})
        env["ORVANTA_RELEASE_URL"] = self.release.url
        output = b""
        for name, job in pipeline.items():
            if name.startswith(".") or name == "variables":
                continue
            job = {**pipeline.get(job.get("extends", ""), {}), **job}
            if not any(condition_holds(rule["if"], values) for rule in job["rules"]):
                continue
            output += self.shell("\n".join(job["before_script"] + job["script"]), env, work)
        return output

    def assertDryRun(self, output):
        """The checksum line, then the dry run's report; nothing sent."""
        checked = self.release.tarball.encode() + b": OK\n"
        self.assertTrue(output.startswith(checked + b"Dry run. Request not sent.\n"), output)
        self.assertIn(b"\nmanifest: orvanta-trigger.json\n", output)
        self.assertEqual(self.api.requests, [])

    def assertPublished(self, output):
        """The checksum line, then one POST with the token, and its report."""
        self.expected_report()
        self.assertTrue(output.startswith(self.release.tarball.encode() + b": OK\n"), output)
        self.assertIn(b"trg-001", output)

    def test_github_pull_request_validates(self):
        self.assertDryRun(self.run_github("pull_request", "refs/pull/7/merge"))

    def test_github_main_branch_publishes(self):
        self.assertPublished(self.run_github("push", "refs/heads/main"))

    def test_github_other_branch_only_downloads(self):
        output = self.run_github("push", "refs/heads/topic")
        self.assertEqual(output, self.release.tarball.encode() + b": OK\n")
        self.assertEqual(self.api.requests, [])

    def test_gitlab_merge_request_validates(self):
        self.assertDryRun(self.run_gitlab("merge_request_event", ""))

    def test_gitlab_main_branch_publishes(self):
        self.assertPublished(self.run_gitlab("push", "main"))

    def test_gitlab_other_branch_does_nothing(self):
        self.assertEqual(self.run_gitlab("push", "topic"), b"")
        self.assertEqual(self.api.requests, [])

    def test_a_tampered_download_stops_the_job(self):
        with open(os.path.join(self.dir, "served", self.release.tarball), "ab") as f:
            f.write(b"\0")
        for run in (lambda: self.run_github("push", "refs/heads/main"),
                    lambda: self.run_gitlab("push", "main")):
            with self.assertRaisesRegex(AssertionError, "FAILED"):
                run()
        self.assertEqual(self.api.requests, [])


if __name__ == "__main__":
    unittest.main()
