"""publish --dry-run end to end: the report byte for byte (the payload
above all; the option forms are covered in test_cli_dry_run), and the order
in which the manifest and the token are judged."""

import json
import os
import unittest

from harness import TOKEN, TestCase, base_env, error_line, run

WORKED_MANIFEST = '{"service_name": " mail-incoming ", "methods_of_invocation": ["webhook", " polling"]}'

PAYLOAD = (
    b"{\n"
    b'  "service_name": "mail-incoming",\n'
    b'  "methods_of_invocation": [\n'
    b'    "webhook",\n'
    b'    "polling"\n'
    b"  ]\n"
    b"}\n"
)


def report(endpoint, manifest="orvanta-trigger.json", profile="default", env=None, payload=PAYLOAD):
    lines = b"Dry run. Request not sent.\n" + b"profile: " + profile.encode() + b"\n"
    if env is not None:
        lines += b"env: " + env.encode() + b"\n"
    lines += b"manifest: " + manifest.encode() + b"\n"
    lines += b"endpoint: " + endpoint.encode() + b"\npayload:\n" + payload
    return lines


class DryRunReport(TestCase):
    def setUp(self):
        super().setUp()
        self.write("orvanta-trigger.json", WORKED_MANIFEST)

    def test_worked_example(self):
        result = run(["publish", "--dry-run", "--base-url", "https://api.example.test/v2/"], cwd=self.dir)
        self.assertRun(result, stdout=report("https://api.example.test/v2/triggers"))

    def test_env_file_line_stands_after_the_profile(self):
        self.write("dev.env", "ORVANTA_DEMO_SETTING=1\n")
        result = run(["--env", "dev.env", "publish", "--dry-run", "--base-url", "http://h/"], cwd=self.dir)
        self.assertRun(result, stdout=report("http://h/triggers", env="dev.env"))

    def test_missing_list_prints_an_empty_one(self):
        self.write("orvanta-trigger.json", '{"service_name":"mail-incoming"}')
        result = run(["publish", "--dry-run", "--base-url", "http://h"], cwd=self.dir)
        payload = b'{\n  "service_name": "mail-incoming",\n  "methods_of_invocation": []\n}\n'
        self.assertRun(result, stdout=report("http://h/triggers", payload=payload))

    def test_payload_escapes_and_decodes_texts(self):
        self.write("orvanta-trigger.json",
                   b'{"service_name":"a<b>&\\"c\\" \\u00e9\xff","methods_of_invocation":'
                   b'["line\\nfeed","\\ud83d\\ude00\xe2\x80\xa8x","\x7f\\u001b"]}')
        result = run(["publish", "--dry-run", "--base-url", "http://h"], cwd=self.dir)
        # The reader turns the invalid byte into U+FFFD, which is written as is.
        payload = (b'{\n  "service_name": "a\\u003cb\\u003e\\u0026\\"c\\" \xc3\xa9\xef\xbf\xbd",\n'
                   b'  "methods_of_invocation": [\n    "line\\nfeed",\n    "\xf0\x9f\x98\x80\\u2028x",\n'
                   b'    "\x7f\\u001b"\n  ]\n}\n')
        self.assertRun(result, stdout=report("http://h/triggers", payload=payload))

    def test_large_manifest_is_printed_whole(self):
        methods = [f"method-{i}" for i in range(300000)]
        self.write("orvanta-trigger.json", json.dumps({"service_name": "big", "methods_of_invocation": methods}))
        result = run(["publish", "--dry-run", "--base-url", "http://h"], cwd=self.dir)
        payload = json.dumps({"service_name": "big", "methods_of_invocation": methods}, indent=2).encode() + b"\n"
        self.assertRun(result, stdout=report("http://h/triggers", payload=payload))

    def test_password_in_the_base_url_is_hidden(self):
        # The user name stays and the password reads "***", as in every error
        # line; a URL without a password is shown as given.
        cases = [("http://user:upass@localhost:1/v1", "http://user:***@localhost:1/v1/triggers"),
                 ("https://:upass@h/", "https://:***@h/triggers"),
                 ("http://user:@h", "http://user:***@h/triggers"),
                 ("http://u:up@ss/w@h/v1", "http://u:***@h/v1/triggers"),
                 ("http:/\\u:upass@h/a", "http:/\\u:***@h/a/triggers"),
                 ("http://user@h/v1", "http://user@h/v1/triggers"),
                 ("http://h/v1?a=b:upass@c", "http://h/v1?a=b:upass@c/triggers")]
        for base, shown in cases:
            with self.subTest(base=base):
                result = run(["publish", "--dry-run", "--base-url", base], cwd=self.dir)
                self.assertRun(result, stdout=report(shown))
        result = run(["publish", "--dry-run"], cwd=self.dir,
                     env=base_env(ORVANTA_BASE_URL="http://user:upass@localhost:1/v1"))
        self.assertRun(result, stdout=report("http://user:***@localhost:1/v1/triggers"))


class TokenAndManifestOrder(TestCase):
    def test_invalid_manifest_is_reported_before_the_missing_token(self):
        path = self.write("m.json", '{"service_name":"  "}')
        for args in (["publish", "--manifest", path], ["publish", "--dry-run", "--manifest", path]):
            with self.subTest(args=args):
                self.assertFails(run(args),
                                 "validate manifest: service_name is required and must be a non-empty string")

    def test_missing_token(self):
        path = self.write("m.json", '{"service_name":"svc"}')
        for token in (None, "", "   ", "\t\n"):
            with self.subTest(token=token):
                result = run(["publish", "--manifest", path], env=base_env(AGENT_SERVICE_TOKEN=token))
                self.assertFails(result, "missing token: set AGENT_SERVICE_TOKEN")

    def test_dry_run_needs_no_token(self):
        path = self.write("m.json", '{"service_name":"svc"}')
        result = run(["publish", "--dry-run", "--manifest", path, "--base-url", "http://h"])
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(b"Dry run. Request not sent.\n"))


if __name__ == "__main__":
    unittest.main()
