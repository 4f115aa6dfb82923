"""The JSON Schema of the manifest (share/manifest.schema.json) against the
tool: the manifests of test_manifest and a few of our own, each judged by the
schema (Debian's python3-jsonschema) and by the tool. Both verdicts agree,
except for the inputs listed in DIFFERENT, which the schema cannot judge as
the tool does."""

import json
import os
import unittest

import jsonschema

from harness import TestCase, run
from test_manifest import FAILURES, LOADS

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCHEMA_PATH = os.path.join(ROOT, "share", "manifest.schema.json")
EXAMPLE_PATH = os.path.join(ROOT, "examples", "orvanta-trigger.json")

# Our own cases, with the tool's verdict (True: it loads).
OWN = [
    (b'{"service_name":"mail-incoming","methods_of_invocation":["webhook","polling"]}', True),
    (b'{"service_name":"a","methods_of_invocation":[]}', True),
    (b'{"service_name":"\xe2\x80\x8b"}', True),  # U+200B is not white space
    (b'{"service_name":"\xef\xbb\xbf"}', True),  # nor is U+FEFF
    (b'{"service_name":"\\u001c"}', True),  # nor the separators U+001C to U+001F
    (b'{"service_name":"\xc2\x85"}', False),  # U+0085 is
    (b'{"service_name":"\\u000b\\f\\r\\n\\t"}', False),
    (b'{"service_name":"\xe1\x9a\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f"}', False),
    (b'{"service_name":""}', False),
    (b'{"service_name":"a","methods_of_invocation":["\xc2\xa0"]}', False),
    (b'{"service_name":"a","methods_of_invocation":[["x"]]}', False),
    (b'{"service_name":"a","methods_of_invocation":{}}', False),
    (b'{"service_name":["a"]}', False),
    (b'{"methods_of_invocation":["webhook"]}', False),
    (b'{"service_name":"a","$schema":"x"}', False),
    (b'{"service_name":"a","Service_Name":"  "}', False),
]

# Where the schema and the tool must differ, and why.
DIFFERENT = {
    b'{"SERVICE_NAME":"a"}': "member names match without regard to case in the tool",
    b'{"\xc5\xbfervice_name":"long s"}': "member names match by case folding in the tool",
    b'{"service_name":"a","Service_Name":"b"}': "member names match without regard to case in the tool",
    b'{"methods_of_invocation":["p","q"],"service_name":"s","METHODS_OF_INVOCATION":[null,"Q"]}':
        "member names match without regard to case in the tool",
    b'{"service_name":"a","service_name":null}': "a later null leaves the earlier value in the tool",
    b'{"service_name":"\xff"}': "the tool reads bytes that are not UTF-8 as U+FFFD; JSON must be UTF-8",
}


def schema_accepts(validator, content):
    """The schema's verdict on the bytes of a file: a file that is not one
    JSON document in UTF-8 is refused before the schema is applied."""
    try:
        document = json.loads(content.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return False
    return validator.is_valid(document)


class ManifestSchema(TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA_PATH, "rb") as f:
            cls.schema = json.load(f)
        cls.validator = jsonschema.Draft202012Validator(cls.schema)

    def test_schema_is_a_valid_draft_2020_12_schema(self):
        self.assertEqual(self.schema["$schema"], "https://json-schema.org/draft/2020-12/schema")
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.assertTrue(self.schema["$id"])
        for part in [self.schema] + list(self.schema["properties"].values()):
            self.assertTrue(part["title"] and part["description"])

    def test_example_manifest_is_valid(self):
        with open(EXAMPLE_PATH, "rb") as f:
            self.assertTrue(schema_accepts(self.validator, f.read()))
        for example in self.schema["examples"]:
            self.assertTrue(self.validator.is_valid(example))

    def test_own_cases_as_the_tool_judges_them(self):
        for content, loads in OWN:
            with self.subTest(content=content):
                result = run(["publish", "--dry-run", "--manifest", self.write("m.json", content),
                              "--base-url", "http://h"])
                self.assertEqual(result.status, 0 if loads else 1, result)

    def test_schema_agrees_with_the_tool(self):
        cases = [(c, False) for c, _ in FAILURES] + [(c, True) for c, _, _ in LOADS] + OWN
        for content, loads in cases:
            with self.subTest(content=content[:80]):
                expected = loads != (content in DIFFERENT)
                self.assertEqual(schema_accepts(self.validator, content), expected)

    def test_every_difference_is_a_case(self):
        cases = {c for c, _ in FAILURES} | {c for c, _, _ in LOADS} | {c for c, _ in OWN}
        self.assertEqual(set(DIFFERENT) - cases, set())


if __name__ == "__main__":
    unittest.main()
