"""The one-step CI recipes of docs/ci.md, run as their CI systems would run
them: the GitHub workflow's steps, with the composite action (action.yml)
in place of its `uses:`, and the GitLab pipeline's includes of the component
(templates/orvanta-trigger.yml), each job's before_script and script as one
shell. Against a stand-in release: the program under test packed as the
release's tarball for this machine, sealed by scripts/seal-release.sh with
a throwaway key made here (SHA256SUMS, its minisign signature), served on
loopback; and the stand-in Trigger API. A pull request validates and sends
nothing; the main branch publishes once, with the token from the
environment; an empty base URL, or any tampering, stops the job before the
tool runs."""

import functools
import http.server
import os
import platform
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
ACTION = os.path.join(ROOT, "action.yml")
COMPONENT = os.path.join(ROOT, "templates", "orvanta-trigger.yml")
MANIFEST = os.path.join(ROOT, "examples", "orvanta-trigger.json")
ARCH = {"x86_64": "x86_64", "aarch64": "arm64"}.get(platform.machine(), platform.machine())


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


def github_value(text, context):
    """A workflow value with its ${{ name }} expressions replaced; an
    expression this test does not know fails it. An unset variable or
    secret is empty, as on GitHub."""
    def one(match):
        name = match.group(1)
        if name in context:
            return context[name]
        if name.startswith(("vars.", "secrets.")):
            return ""
        raise AssertionError(f"expression not understood: {name!r}")
    return re.sub(r"\$\{\{ *([A-Za-z0-9_.-]+) *\}\}", one, str(text))


def seal(directory, version, key):
    """The release's SHA256SUMS and signatures, as scripts/release.sh makes them."""
    env = dict(os.environ, ORVANTA_SIGNING_KEY_FILE=key)
    env.pop("ORVANTA_SIGNING_KEY", None)
    subprocess.run([os.path.join(ROOT, "scripts", "seal-release.sh"), directory, version,
                    "scripts/release.sh"], env=env, check=True, capture_output=True, timeout=60)


def make_key(directory, name):
    """A throwaway minisign key pair: (secret key file, public key file)."""
    secret, public = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pub")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                   capture_output=True, timeout=30)
    return secret, public


class StandInRelease:
    """The program under test as this machine's release tarball, sealed and
    served over HTTP on loopback; the server keeps the paths asked for."""

    def __init__(self, directory, version, key):
        self.directory, self.version = directory, version
        top = f"orvanta-trigger-{version}-linux-{ARCH}"
        self.tarball = f"{top}.tar.gz"
        with tarfile.open(self.path(self.tarball), "w:gz", compresslevel=1) as tar:
            # Under an emulator, a script beside the release that runs the program through it.
            tar.add(runnable_program(os.path.dirname(directory)), arcname=f"{top}/bin/orvanta-trigger")
        seal(directory, version, key)
        self.requests = []
        handler = functools.partial(RecordingHandler, self.requests, directory=directory)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def path(self, name):
        return os.path.join(self.directory, name)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class RecordingHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, requests, *args, **kwargs):
        self.recorded = requests
        super().__init__(*args, **kwargs)

    def do_GET(self):
        self.recorded.append(self.path)
        super().do_GET()

    def log_message(self, *args):
        pass


class JobFailed(AssertionError):
    pass


@unittest.skipIf(WINDOWS, "the recipes' shell steps run on Linux")
class CiRecipeTest(TestCase):
    def setUp(self):
        super().setUp()
        for tool in ("curl", "minisign"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed (scripts/install-deps.sh --tests)")
        self.version = project_version()
        self.secret, self.public = make_key(self.dir, "release")
        self.api = ScriptedServer(accept_reply).start()
        self.addCleanup(self.api.stop)
        self.base_url = self.api.url("/api/v1")
        self.fresh_release("served")

    def fresh_release(self, name):
        """A new stand-in release, and a new runner with an empty cache."""
        release_dir = os.path.join(self.dir, name)
        os.mkdir(release_dir)
        self.release = StandInRelease(release_dir, self.version, self.secret)
        self.addCleanup(self.release.stop)
        self.variables = {"ORVANTA_BASE_URL": self.base_url, "ORVANTA_RELEASE_URL": self.release.url}
        self.runner_temp = os.path.join(self.dir, name + "-runner")
        os.mkdir(self.runner_temp)
        self.checkouts = os.path.join(self.dir, name + "-checkouts")

    def checkout(self, name):
        """A checkout: the repository's manifest at its root (the GitLab
        job's cache directory stays in it from one run to the next)."""
        work = os.path.join(self.checkouts, name)
        os.makedirs(work, exist_ok=True)
        shutil.copy(MANIFEST, os.path.join(work, "orvanta-trigger.json"))
        return work

    def shell(self, script, env, cwd):
        result = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", script],
                                env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=120)
        self.assertNotIn(TOKEN.encode(), result.stdout + result.stderr)
        if result.returncode != 0:
            raise JobFailed(f"{script}\n{result.stdout!r}\n{result.stderr!r}")
        return result.stdout

    # GitHub: the workflow's job, the action's steps in place of its uses.

    def run_action(self, inputs, step_env, work, github_path):
        with open(ACTION, encoding="utf-8") as f:
            action = yaml.safe_load(f)
        declared = action["inputs"]
        unknown = set(inputs) - set(declared)
        self.assertFalse(unknown, f"inputs the action does not declare: {unknown}")
        values = {name: str(spec.get("default", "")) for name, spec in declared.items()}
        values.update(inputs)
        missing = [n for n, spec in declared.items() if spec.get("required") and n not in inputs]
        self.assertFalse(missing, f"required inputs not given: {missing}")
        context = {f"inputs.{n}": v for n, v in values.items()}
        context.update({"runner.temp": self.runner_temp, "runner.os": "Linux", "runner.arch": "X64",
                        "github.action_path": ROOT})
        output = b""
        for step in action["runs"]["steps"]:
            if "uses" in step:
                # actions/cache: its directory under the runner's temp is
                # kept from one run of this test's runner to the next.
                self.assertTrue(step["uses"].startswith("actions/cache@"), step["uses"])
                continue
            self.assertEqual(step["shell"], "bash")
            self.assertNotIn("${{", step["run"], "inputs reach the shell only through env")
            env = dict(step_env)
            env.update({k: github_value(v, context) for k, v in step.get("env", {}).items()})
            with open(github_path, encoding="utf-8") as f:
                added = [line.strip() for line in f if line.strip()]
            env["PATH"] = os.pathsep.join(list(reversed(added)) + [step_env["PATH"]])
            output += self.shell(step["run"], env, work)
        return output

    def run_github(self, event, ref, variables=None):
        """The workflow's job for one event; its output."""
        workflow = recipes()[0]
        work = self.checkout(f"github-{event}")
        github_path = os.path.join(self.runner_temp, "github_path")
        open(github_path, "w").close()
        conditions = {"github.event_name": event, "github.ref": ref}
        context = {f"vars.{k}": v for k, v in (self.variables if variables is None else variables).items()}
        context["secrets.AGENT_SERVICE_TOKEN"] = TOKEN
        env = {"PATH": os.environ["PATH"], "HOME": self.dir, "RUNNER_TEMP": self.runner_temp,
               "GITHUB_PATH": github_path}
        output = b""
        for step in workflow["jobs"]["trigger"]["steps"]:
            if not condition_holds(step.get("if", "'a' == 'a'"), conditions):
                continue
            if step["uses"].startswith("actions/checkout@"):
                continue
            self.assertRegex(step["uses"], r"^[A-Za-z0-9_.-]+/orvanta-trigger@v[0-9.]+$")
            step_env = dict(env)
            step_env.update({k: github_value(v, context) for k, v in step.get("env", {}).items()})
            inputs = {k: github_value(v, context) for k, v in step.get("with", {}).items()}
            inputs["public-key"] = self.public  # this test's release key in place of the project's
            output += self.run_action(inputs, step_env, work, github_path)
        return output

    # GitLab: each include whose rules hold, the component with its inputs.

    def component_job(self, inputs):
        with open(COMPONENT, encoding="utf-8") as f:
            spec_text, body = f.read().split("\n---\n", 1)
        declared = yaml.safe_load(spec_text)["spec"]["inputs"]
        unknown = set(inputs) - set(declared)
        self.assertFalse(unknown, f"inputs the component does not declare: {unknown}")
        values = {}
        for name, spec in declared.items():
            self.assertTrue(name in inputs or "default" in spec, f"required input not given: {name}")
            value = inputs.get(name, spec.get("default"))
            values[name] = str(value).lower() if isinstance(value, bool) else str(value)

        def one(match):
            self.assertIn(match.group(1), values)
            return values[match.group(1)]
        jobs = yaml.safe_load(re.sub(r"\$\[\[ *inputs\.([A-Za-z0-9_-]+) *\]\]", one, body))
        self.assertEqual(len(jobs), 1)
        name, job = next(iter(jobs.items()))
        self.assertNotIn("/", job["cache"]["key"], "GitLab refuses a cache key with a /")
        self.assertEqual(job["cache"]["paths"], [".orvanta-trigger-cache/"])
        return name, job

    def run_gitlab(self, pipeline_source, branch, variables=None):
        """Every included job whose rules hold: its output."""
        pipeline = recipes()[1]
        work = self.checkout(f"gitlab-{pipeline_source}")
        conditions = {"$CI_PIPELINE_SOURCE": pipeline_source, "$CI_COMMIT_BRANCH": branch,
                      "$CI_DEFAULT_BRANCH": "main"}
        project = dict(self.variables if variables is None else variables, AGENT_SERVICE_TOKEN=TOKEN)
        output = b""
        for include in pipeline["include"]:
            self.assertRegex(include["component"],
                             r"^\$CI_SERVER_FQDN/[A-Za-z0-9_/-]+/orvanta-trigger@[0-9.]+$")
            if not any(condition_holds(rule["if"], conditions) for rule in include["rules"]):
                continue
            with open(self.public, encoding="utf-8") as f:
                key = f.read().splitlines()[1]  # this test's release key in place of the project's
            name, job = self.component_job(dict(include.get("inputs", {}), **{"public-key": key}))
            env = {"PATH": os.environ["PATH"], "HOME": self.dir, "CI_BUILDS_DIR": self.runner_temp,
                   "CI_PROJECT_DIR": work, "CI_JOB_NAME": name, **project}
            for key, value in job["variables"].items():
                # GitLab expands the project's variables in a job's; one
                # the project does not define stays as written.
                env[key] = re.sub(r"\$(\w+)", lambda m: project.get(m.group(1), m.group(0)), value)
            output += self.shell("\n".join(job["before_script"] + job["script"]), env, work)
        return output

    # What the jobs show.

    def assertDryRun(self, output):
        """The checksum line, then the dry run's report with the endpoint
        main publishes to; nothing sent."""
        checked = self.release.tarball.encode() + b": OK\n"
        self.assertTrue(output.startswith(checked + b"Dry run. Request not sent.\n"), output)
        self.assertIn(b"\nmanifest: orvanta-trigger.json\n", output)
        self.assertIn(f"\nendpoint: {self.base_url}/triggers\n".encode(), output)
        self.assertEqual(self.api.requests, [])

    def assertPublished(self, output):
        """The checksum line, then one POST with the token, and its report."""
        posted = self.api.requests
        self.assertEqual(len(posted), 1)
        self.assertTrue(posted[0].head.startswith(b"POST /api/v1/triggers HTTP/1.1\r\n"), posted[0].head)
        self.assertIn(b"\r\nAuthorization: Bearer " + TOKEN.encode() + b"\r\n", posted[0].head)
        self.assertTrue(output.startswith(self.release.tarball.encode() + b": OK\n"), output)
        self.assertIn(b"trg-001", output)

    def test_pull_requests_validate_against_the_base_url(self):
        self.assertDryRun(self.run_github("pull_request", "refs/pull/7/merge"))
        self.assertDryRun(self.run_gitlab("merge_request_event", ""))

    def test_github_main_branch_publishes(self):
        self.assertPublished(self.run_github("push", "refs/heads/main"))

    def test_gitlab_main_branch_publishes(self):
        self.assertPublished(self.run_gitlab("push", "main"))

    def test_other_branches_do_nothing(self):
        self.assertEqual(self.run_github("push", "refs/heads/topic"), b"")
        self.assertEqual(self.run_gitlab("push", "topic"), b"")
        self.assertEqual(self.release.requests, [])
        self.assertEqual(self.api.requests, [])

    def test_an_empty_base_url_fails_the_job_before_any_download(self):
        runs = [("github pull request", lambda v: self.run_github("pull_request", "refs/pull/7/merge", v)),
                ("github main", lambda v: self.run_github("push", "refs/heads/main", v)),
                ("gitlab merge request", lambda v: self.run_gitlab("merge_request_event", "", v)),
                ("gitlab main", lambda v: self.run_gitlab("push", "main", v))]
        for label, run in runs:
            for variables in ({"ORVANTA_RELEASE_URL": self.release.url},
                              {"ORVANTA_RELEASE_URL": self.release.url, "ORVANTA_BASE_URL": ""}):
                with self.subTest(run=label, variables=variables):
                    with self.assertRaisesRegex(JobFailed, "orvanta-trigger: the base-url input is empty: "
                                                           "set it to the Trigger API's base URL"):
                        run(variables)
        self.assertEqual(self.release.requests, [])
        self.assertEqual(self.api.requests, [])

    def tamper(self, how):
        """Spoils the served release one way; what the job then says."""
        served = self.release.path
        if how == "artefact":
            with open(served(self.release.tarball), "ab") as f:
                f.write(b"\0")
            return "does not match the signed SHA256SUMS"
        if how == "checksums":  # the artefact changed and SHA256SUMS made to match it
            with open(served(self.release.tarball), "ab") as f:
                f.write(b"\0")
            listed = subprocess.run(["sha256sum", self.release.tarball], cwd=self.release.directory,
                                    capture_output=True, check=True).stdout
            with open(served("SHA256SUMS"), "wb") as f:
                f.write(listed)
            return "SHA256SUMS: the signature does not verify"
        if how == "another key":
            other, _ = make_key(self.dir, "other")
            seal(self.release.directory, self.version, other)
            return "SHA256SUMS: the signature does not verify"
        if how == "another version":  # a genuine signature, of another release's SHA256SUMS
            seal(self.release.directory, "0.0.1", self.secret)
            return f"SHA256SUMS is signed, but not as release {self.version}'s"
        raise AssertionError(how)

    def test_a_tampered_download_stops_the_job(self):
        for how in ("artefact", "checksums", "another key", "another version"):
            with self.subTest(tampered=how):
                self.fresh_release(f"served-{how.replace(' ', '-')}")
                said = self.tamper(how)
                for run in (lambda: self.run_github("push", "refs/heads/main"),
                            lambda: self.run_gitlab("push", "main")):
                    with self.assertRaisesRegex(JobFailed, re.escape(said)):
                        run()
                self.assertEqual(self.api.requests, [])

    def test_the_cache_serves_the_next_run_and_is_verified_each_time(self):
        self.assertDryRun(self.run_github("pull_request", "refs/pull/7/merge"))
        self.assertEqual(len(self.release.requests), 3)
        # The release is gone from the server: the cached files serve.
        for name in os.listdir(self.release.directory):
            os.remove(self.release.path(name))
        self.assertDryRun(self.run_github("pull_request", "refs/pull/8/merge"))
        self.assertEqual(len(self.release.requests), 3)
        cached = os.path.join(self.runner_temp, f"orvanta-trigger-{self.version}", self.release.tarball)
        with open(cached, "ab") as f:
            f.write(b"\0")
        with self.assertRaisesRegex(JobFailed, "does not match the signed SHA256SUMS"):
            self.run_github("pull_request", "refs/pull/9/merge")


if __name__ == "__main__":
    unittest.main()
