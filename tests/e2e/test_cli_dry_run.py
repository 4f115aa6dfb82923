"""Global options, publish options and the env file as they show in the
dry-run report: the profile, the env line, the manifest path and the
endpoint built from the base URL."""

import os
import unittest

from harness import TOKEN, WINDOWS, TestCase, base_env, run, system_text

MANIFEST = b'{"service_name":"mail-incoming","methods_of_invocation":["webhook"]}'
PAYLOAD = (b"{\n"
           b'  "service_name": "mail-incoming",\n'
           b'  "methods_of_invocation": [\n'
           b'    "webhook"\n'
           b"  ]\n"
           b"}\n")
BUILTIN_ENDPOINT = "http://localhost/api/v1/triggers"


def report(profile="default", env=None, manifest="orvanta-trigger.json",
           endpoint=BUILTIN_ENDPOINT):
    """The dry-run report for the manifest above, as bytes."""
    def enc(value):
        return value if isinstance(value, bytes) else value.encode()
    out = b"Dry run. Request not sent.\n" + b"profile: " + enc(profile) + b"\n"
    if env is not None:
        out += b"env: " + enc(env) + b"\n"
    out += b"manifest: " + enc(manifest) + b"\n" + b"endpoint: " + enc(endpoint) + b"\n"
    return out + b"payload:\n" + PAYLOAD


class DryRunTestCase(TestCase):
    def setUp(self):
        super().setUp()
        self.write("orvanta-trigger.json", MANIFEST)

    def run_here(self, args, **env):
        return run(args, cwd=self.dir, env=base_env(**env))


class GlobalOptionsInReportTest(DryRunTestCase):
    def test_profile_forms(self):
        cases = [
            (["--profile=dev"], "dev"),
            (["-profile", "dev"], "dev"),
            (["--profile", "dev"], "dev"),
            (["-profile=dev"], "dev"),
            (["--profile=a=b"], "a=b"),
            (["--profile", "  dev  "], "dev"),
            (["--profile", "\u00a0dev\u3000"], "dev"),
            (["--profile", "   "], "default"),
            (["--profile="], "default"),
            (["--profile=a", "--profile=b"], "b"),
            (["--profile", "-h"], "-h"),
            (["--profile", "--"], "--"),
            ([], "default"),
            (["--"], "default"),
        ]
        for args, profile in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_here(args + ["publish", "--dry-run"]),
                               stdout=report(profile=profile))

    def test_env_line(self):
        self.write("dev.env", "# nothing\n")
        self.write(" ", "")
        cases = [
            (["--env="], None),
            (["--env", "dev.env"], "dev.env"),
            (["--env=./dev.env"], "./dev.env"),
            (["--env", " "], " "),
        ]
        for args, env in cases:
            with self.subTest(args=args):
                if WINDOWS and env == " ":
                    self.skipTest("Linux only: a file named \" \" (Windows drops the trailing blanks "
                                  "of a file name, so no such file can be named)")
                self.assertRun(self.run_here(args + ["publish", "--dry-run"]),
                               stdout=report(env=env))


class PublishOptionsInReportTest(DryRunTestCase):
    def test_boolean_words(self):
        for word in ["1", "t", "T", "true", "True", "TRUE"]:
            with self.subTest(word=word):
                self.assertRun(self.run_here(["publish", "--dry-run=" + word]), stdout=report())
        for word in ["0", "f", "F", "false", "False", "FALSE"]:
            with self.subTest(word=word):
                self.assertFails(self.run_here(["publish", "--dry-run", "--dry-run=" + word]),
                                 "missing token: set AGENT_SERVICE_TOKEN")

    def test_option_forms(self):
        self.write("cfg/trigger.json", MANIFEST)
        cases = [
            (["--dry-run"], {}),
            (["-dry-run", "--"], {}),
            (["--timeout", "1m30s", "--dry-run"], {}),
            (["--timeout=-5s", "--dry-run"], {}),
            (["--timeout=0", "--dry-run"], {}),
            (["--timeout", "2562047h47m16.854775807s", "--dry-run"], {}),
            (["--timeout=1\u00b5s", "--timeout=1\u03bcs", "--dry-run"], {}),
            (["--manifest", "./cfg/trigger.json", "--dry-run"], {"manifest": "./cfg/trigger.json"}),
            (["--manifest=a.json", "--manifest", "orvanta-trigger.json", "--dry-run"], {}),
            (["--base-url", "", "--dry-run"], {"endpoint": "/triggers"}),
            (["--base-url", " https://api.test/v1/ ", "--dry-run"],
             {"endpoint": "https://api.test/v1/triggers"}),
            (["--base-url=https://api.test/v1///", "--dry-run"], {"endpoint": "https://api.test/v1/triggers"}),
            (["--base-url=https://api.test/v1/ /", "--dry-run"], {"endpoint": "https://api.test/v1/ /triggers"}),
            (["--base-url=https://api.test/v1?x=1", "--dry-run"], {"endpoint": "https://api.test/v1?x=1/triggers"}),
        ]
        for args, fields in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_here(["publish"] + args), stdout=report(**fields))

    def test_manifest_takes_the_next_argument_whatever_it_is(self):
        self.assertFails(self.run_here(["publish", "--manifest", "--dry-run"]),
                         "read manifest: open --dry-run: " + system_text("missing file"))

    def test_base_url_from_the_environment(self):
        cases = [
            ("  https://env.test/api/  ", "https://env.test/api/triggers"),
            (" \t ", BUILTIN_ENDPOINT),
            ("", BUILTIN_ENDPOINT),
        ]
        for value, endpoint in cases:
            with self.subTest(value=value):
                self.assertRun(self.run_here(["publish", "--dry-run"], ORVANTA_BASE_URL=value),
                               stdout=report(endpoint=endpoint))
        self.assertRun(self.run_here(["publish", "--dry-run", "--base-url", "https://flag.test"],
                                     ORVANTA_BASE_URL="https://env.test"),
                       stdout=report(endpoint="https://flag.test/triggers"))


class EnvFileInReportTest(DryRunTestCase):
    """Values and names from the env file, seen through ORVANTA_BASE_URL."""

    def assertEndpoint(self, content, endpoint, **env):
        path = self.write("vars.env", content)
        self.assertRun(self.run_here(["--env", path, "publish", "--dry-run"], **env),
                       stdout=report(env=path, endpoint=endpoint))

    def test_values(self):
        cases = [
            (b"ORVANTA_BASE_URL=https://file.test/v1\n", "https://file.test/v1/triggers"),
            (b"  ORVANTA_BASE_URL = https://file.test/v1  \n", "https://file.test/v1/triggers"),
            (b"ORVANTA_BASE_URL=a=b=c\n", "a=b=c/triggers"),
            (b"ORVANTA_BASE_URL=\n", BUILTIN_ENDPOINT),
            (b'ORVANTA_BASE_URL=""\n', BUILTIN_ENDPOINT),
            (b"ORVANTA_BASE_URL=''\n", BUILTIN_ENDPOINT),
            (b'ORVANTA_BASE_URL="bar"\n', "bar/triggers"),
            (b"ORVANTA_BASE_URL='bar'\n", "bar/triggers"),
            (b"ORVANTA_BASE_URL=\"bar'\n", "\"bar'/triggers"),
            (b'ORVANTA_BASE_URL="\n', '"/triggers'),
            (b'ORVANTA_BASE_URL="a"b"\n', 'a"b/triggers'),
            (b"ORVANTA_BASE_URL=bar # note\n", "bar # note/triggers"),
            (b'ORVANTA_BASE_URL="a\\nb"\n', "a\\nb/triggers"),
            (b"ORVANTA_BASE_URL=${HOME}\n", "${HOME}/triggers"),
            (b"ORVANTA_BASE_URL=1\nORVANTA_BASE_URL=2\n", "2/triggers"),
            (b"ORVANTA_BASE_URL=crlf\r\n", "crlf/triggers"),
            (b"ORVANTA_BASE_URL=1\rB=2\n", b"1\rB=2/triggers"),
            (b"ORVANTA_BASE_URL=last", "last/triggers"),
            (b"export ORVANTA_BASE_URL=exported\n", "exported/triggers"),
            (b"export   ORVANTA_BASE_URL=exported\n", "exported/triggers"),
            (b"export\tORVANTA_BASE_URL=not-this\n", BUILTIN_ENDPOINT),
            (b"EXPORT ORVANTA_BASE_URL=not-this\n", BUILTIN_ENDPOINT),
            (b"exportORVANTA_BASE_URL=not-this\n", BUILTIN_ENDPOINT),
            (b"#ORVANTA_BASE_URL=not-this\n", BUILTIN_ENDPOINT),
            (b"\xef\xbb\xbfORVANTA_BASE_URL=not-this\n", BUILTIN_ENDPOINT),
        ]
        for content, endpoint in cases:
            with self.subTest(content=content):
                if isinstance(endpoint, str):
                    endpoint = endpoint.encode()
                self.assertEndpoint(content, endpoint)

    def test_file_replaces_the_starting_value(self):
        self.assertEndpoint(b"ORVANTA_BASE_URL=https://file.test\n", "https://file.test/triggers",
                            ORVANTA_BASE_URL="https://start.test")

    def test_file_sets_the_token(self):
        path = self.write("token.env", "AGENT_SERVICE_TOKEN=\n")
        self.assertFails(self.run_here(["--env", path, "publish"], AGENT_SERVICE_TOKEN=TOKEN),
                         "missing token: set AGENT_SERVICE_TOKEN")


if __name__ == "__main__":
    unittest.main()
