"""Reading the manifest through the built binary: every failure is one error
line with empty standard output and status 1, and what loads is shown in
the dry-run payload."""

import os
import unittest

from harness import TestCase, directory_read_failure, linux_only, run, system_text

DEPTH_OK = "[" * 9999 + "]" * 9999
DEPTH_TOO_DEEP = "[" * 10000 + "]" * 10000

FAILURES = [
    (b"", "decode manifest: EOF"),
    (b" \n\t\r\n ", "decode manifest: EOF"),
    (b'{"service_name":"a"', "decode manifest: unexpected EOF"),
    (b'\xef\xbb\xbf{"service_name":"a"}',
     "decode manifest: invalid character '\u00ef' looking for beginning of value"),
    (b'{"service_name":"a","methods_of_invocation":["b",]}',
     "decode manifest: invalid character ']' looking for beginning of value"),
    (b'{"service_name":"a"}}', "decode manifest: invalid character '}' looking for beginning of value"),
    (b'{"service_name":"a"} {"service_name":"b"}', "decode manifest: unexpected trailing JSON content"),
    (b'{"service_name":"a"} 12x', "decode manifest: unexpected trailing JSON content"),
    (b'{"service_name":"a"} [', "decode manifest: unexpected EOF"),
    (b'{"service_name":"a"} 1e400',
     "decode manifest: json: cannot unmarshal number 1e400 into value of type double"),
    (b'{"service_name":"a","owner":1}', 'decode manifest: json: unknown field "owner"'),
    (b'{"service_name":"a","owner":null}', 'decode manifest: json: unknown field "owner"'),
    (b'{"service_name":"a","owner":{"x":[1]}}', 'decode manifest: json: unknown field "owner"'),
    (b'{"service_name":"a","own\\ner":1}', 'decode manifest: json: unknown field "own\\ner"'),
    (b'{"service_name":"a","owner":1,"service_name":5}', 'decode manifest: json: unknown field "owner"'),
    (b'{"service_name":5,"owner":1}',
     "decode manifest: json: cannot unmarshal number into field triggerManifest.service_name of type text"),
    (b'{"service_name":"a","methods_of_invocation":"webhook"}',
     "decode manifest: json: cannot unmarshal string into field triggerManifest.methods_of_invocation "
     "of type list of texts"),
    (b'{"service_name":"a","methods_of_invocation":["webhook",7]}',
     "decode manifest: json: cannot unmarshal number into field triggerManifest.methods_of_invocation "
     "of type text"),
    (b'{"service_name":"a","methods_of_invocation":[{"kind":"x"}]}',
     "decode manifest: json: cannot unmarshal object into field triggerManifest.methods_of_invocation "
     "of type text"),
    (b"[]", "decode manifest: json: cannot unmarshal array into value of type triggerManifest"),
    (b'"mail"', "decode manifest: json: cannot unmarshal string into value of type triggerManifest"),
    (b"42", "decode manifest: json: cannot unmarshal number into value of type triggerManifest"),
    (b"true", "decode manifest: json: cannot unmarshal bool into value of type triggerManifest"),
    (b'{"service_name":null}', "validate manifest: service_name is required and must be a non-empty string"),
    (b"{}", "validate manifest: service_name is required and must be a non-empty string"),
    (b"null", "validate manifest: service_name is required and must be a non-empty string"),
    (b'{"service_name":" ","methods_of_invocation":[""]}',
     "validate manifest: service_name is required and must be a non-empty string"),
    (b'{"service_name":"a","methods_of_invocation":["x",null]}',
     "validate manifest: methods_of_invocation[1] must be a non-empty string"),
    (b'{"service_name":"a","methods_of_invocation":["ok","  "]}',
     "validate manifest: methods_of_invocation[1] must be a non-empty string"),
    (b'{"service_name":"a","methods_of_invocation":["ok","\xe3\x80\x80"]}',
     "validate manifest: methods_of_invocation[1] must be a non-empty string"),
    (('{"owner":' + DEPTH_TOO_DEEP + "}").encode(),
     "decode manifest: invalid character '[' exceeded max depth"),
    (('{"owner":' + DEPTH_OK + "}").encode(), 'decode manifest: json: unknown field "owner"'),
    (("[" * 1000000).encode(), "decode manifest: invalid character '[' exceeded max depth"),
]

# Manifests that load: the file, then the service name and the methods as
# they appear (JSON-escaped) in the payload.
LOADS = [
    (b'{"service_name":"a"}\n \r\n  ', b'"a"', None),
    (b'{"SERVICE_NAME":"a"}', b'"a"', None),
    (b'{"service_name":"a","Service_Name":"b"}', b'"b"', None),
    (b'{"\xc5\xbfervice_name":"long s"}', b'"long s"', None),
    (b'{"service_name":"a","service_name":null}', b'"a"', None),
    (b'{"service\\u005fname":"escaped"}', b'"escaped"', None),
    (b'{"service_name":"  mail  ","methods_of_invocation":[" webhook "]}', b'"mail"', [b'"webhook"']),
    (b'{"service_name":"\xc2\xa0mail\xe3\x80\x80"}', b'"mail"', None),
    (b'{"service_name":"\xe2\x80\x8bmail"}', b'"\xe2\x80\x8bmail"', None),
    (b'{"service_name":"\xef\xbb\xbfmail"}', b'"\xef\xbb\xbfmail"', None),
    (b'{"service_name":"a","methods_of_invocation":null}', b'"a"', None),
    (b'{"service_name":"a","methods_of_invocation":["webhook","webhook"]}', b'"a"',
     [b'"webhook"', b'"webhook"']),
    (b'{"service_name":"\xff"}', b'"\xef\xbf\xbd"', None),
    (b'{"methods_of_invocation":["p","q"],"service_name":"s","METHODS_OF_INVOCATION":[null,"Q"]}', b'"s"',
     [b'"p"', b'"Q"']),
]


def payload(name, methods):
    text = b'{\n  "service_name": ' + name + b",\n"
    if not methods:
        return text + b'  "methods_of_invocation": []\n}\n'
    return text + b'  "methods_of_invocation": [\n    ' + b",\n    ".join(methods) + b"\n  ]\n}\n"


class ManifestFile(TestCase):
    def dry_run(self, path):
        return run(["publish", "--dry-run", "--manifest", path, "--base-url", "http://h"])

    def test_failures(self):
        for content, message in FAILURES:
            with self.subTest(content=content[:60]):
                self.assertFails(self.dry_run(self.write("m.json", content)), message)

    def test_manifests_that_load(self):
        for content, name, methods in LOADS:
            with self.subTest(content=content):
                result = self.dry_run(self.write("m.json", content))
                self.assertEqual((result.stderr, result.status), (b"", 0))
                self.assertTrue(result.stdout.endswith(b"payload:\n" + payload(name, methods)), result.stdout)

    def test_unreadable_files(self):
        missing = os.path.join(self.dir, "absent.json")
        self.assertFails(self.dry_run(missing), f"read manifest: open {missing}: " + system_text("missing file"))
        self.assertFails(self.dry_run(""), "read manifest: open : " + system_text("empty path"))
        self.assertFails(self.dry_run(self.dir), "read manifest: " + directory_read_failure(self.dir))

    @linux_only("/dev/stdin")
    def test_manifest_read_from_a_pipe(self):
        # No size is known in advance: the whole-file read grows as it goes.
        methods = [f'"m{i}"'.encode() for i in range(100000)]
        content = b'{"service_name":"piped","methods_of_invocation":[' + b",".join(methods) + b"]}"
        result = run(["publish", "--dry-run", "--manifest", "/dev/stdin", "--base-url", "http://h"], stdin=content)
        self.assertEqual((result.stderr, result.status), (b"", 0))
        self.assertTrue(result.stdout.endswith(b"payload:\n" + payload(b'"piped"', methods)))

    @linux_only("/dev/stdin")
    def test_large_file_reads_as_the_same_bytes_through_a_pipe(self):
        # A large file is read in place (mapped, its strings decoded where
        # they stand); a pipe is read into memory. Both give the same report,
        # and the file stays as it was.
        methods = [f'"m{i} \\u00e9\\n\\ud83d\\ude00 caf\u00e9\\\\"'.encode() for i in range(60000)]
        content = b'{"service_name":"big \\"one\\"","methods_of_invocation":[' + b",".join(methods) + b"]}"
        self.assertGreater(len(content), 2 << 20)
        path = self.write("big.json", content)
        from_file = self.dry_run(path)
        self.assertEqual((from_file.stderr, from_file.status), (b"", 0))
        piped = run(["publish", "--dry-run", "--manifest", "/dev/stdin", "--base-url", "http://h"], stdin=content)
        self.assertEqual(from_file.stdout.replace(path.encode(), b"/dev/stdin"), piped.stdout)
        self.assertIn(b'"m59999 \xc3\xa9\\n\xf0\x9f\x98\x80 caf\xc3\xa9\\\\"', piped.stdout)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content)

    def test_default_path_is_relative_to_the_working_directory(self):
        self.assertFails(run(["publish", "--dry-run"], cwd=self.dir),
                         "read manifest: open orvanta-trigger.json: " + system_text("missing file"))

    def test_example_manifest_loads(self):
        example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "orvanta-trigger.json")
        result = self.dry_run(example)
        self.assertEqual((result.stderr, result.status), (b"", 0))
        self.assertTrue(result.stdout.endswith(b"payload:\n" + payload(b'"mail-incoming"',
                                                                      [b'"webhook"', b'"polling"'])))


if __name__ == "__main__":
    unittest.main()
