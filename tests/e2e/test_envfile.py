"""The env file named by --env, through the built binary: what loads, what
fails and with which message, and that it is loaded before the command word
is looked at."""

import os
import unittest

from harness import WINDOWS, TestCase, directory_read_failure, run, system_text, usage

USAGE = usage()
MISSING_COMMAND = "missing command: expected publish"


class EnvFileLoadsTest(TestCase):
    def assertLoads(self, content):
        """A file that loads: the run goes on to the missing command word."""
        path = self.write("good.env", content)
        self.assertFails(run(["--env", path]), MISSING_COMMAND, usage_first=True)

    def test_files_that_load(self):
        cases = [
            b"",
            b"\n\n\n",
            b"# only a comment\n",
            b"   # note\n\n  \t \n#FOO=1\n",
            b"FOO=bar\n",
            b"  FOO = bar  \n",
            b"export FOO=bar\n",
            b"export   FOO=bar\n",
            b"export\tFOO=bar\n",
            b"EXPORT FOO=bar\n",
            b"exportFOO=bar\n",
            b"export #FOO=1\n",
            b"QUERY=a=b=c\n",
            b"FOO=\nBAR=\"\"\nBAZ=''\n",
            b"FOO=\"bar'\nBAR=\"\nBAZ=\"a\"b\"\n",
            b"FOO=bar # note\nBAR=\"a\\nb\"\nBAZ=${HOME}\n",
            b"FOO=1\r\nBAR=2\r\n",
            b"A=1\rB=2\n",
            b"FOO=no line end at the end",
            b"\xef\xbb\xbfFOO=1\n",
            b"\xc2\xa0FOO=1\xe3\x80\x80\n",
            b"K=" + b"x" * 32766 + b"\n",  # the longest value one Windows variable holds
            b"# comment\n" * 20000,
        ]
        if not WINDOWS:  # a longer value: see EnvFileValueLengthTest
            cases += [
                b"K=" + b"x" * 65533 + b"\n",  # 65535 bytes and the LF
                b"K=" + b"x" * 65532 + b"\r\n",  # 65535 bytes with the CR, and the LF
                b"K=" + b"x" * 65533,  # a last line of 65535 bytes without LF
            ]
        for content in cases:
            with self.subTest(content=content[:40]):
                self.assertLoads(content)

    def test_env_file_is_loaded_before_the_command_word(self):
        path = self.write("good.env", "FOO=1\n")
        self.assertRun(run(["--env", path, "help"]), stderr=USAGE, status=0)
        self.assertFails(run(["--env=" + path, "nope"]), "unknown command: nope", usage_first=True)

    def test_empty_env_path_loads_nothing(self):
        self.assertFails(run(["--env="]), MISSING_COMMAND, usage_first=True)
        self.assertRun(run(["--env", "", "help"]), stderr=USAGE, status=0)


class EnvFileValueLengthTest(TestCase):
    """A value as long as a line allows: Linux keeps it whole; Windows keeps
    32,767 characters of one variable at most, the closing NUL included, so
    a longer value is refused, naming the variable and not its value, rather
    than used cut."""

    BASE = "http://localhost/"

    def test_long_base_url(self):
        self.write("orvanta-trigger.json", '{"service_name": "s", "methods_of_invocation": ["webhook"]}')
        cases = [  # (line ending, characters of the value)
            (b"\n", 32766),
            (b"\n", 32767),
            (b"\r\n", 65517),
            (b"", 65518),  # a line of 65535 bytes, the longest
        ]
        for ending, length in cases:
            with self.subTest(length=length, ending=ending):
                value = self.BASE + "p" * (length - len(self.BASE))
                path = self.write("long.env", b"# a long one\nORVANTA_BASE_URL=" + value.encode() + ending)
                result = run(["--env", path, "publish", "--dry-run"], cwd=self.dir)
                if WINDOWS and length > 32766:
                    self.assertFails(result, "load env file: line 2: setenv: ORVANTA_BASE_URL: "
                                             f"the system kept 32766 of the value's {length} characters")
                    continue
                self.assertEqual((result.stderr, result.status), (b"", 0))
                endpoint = [line for line in result.stdout.split(b"\n") if line.startswith(b"endpoint: ")]
                self.assertEqual(endpoint, [b"endpoint: " + value.encode() + b"/triggers"])


class EnvFileFailsTest(TestCase):
    def assertLoadFails(self, content, message, args=()):
        path = self.write("bad.env", content)
        self.assertFails(run(["--env", path, *args]), "load env file: " + message)

    def test_bad_lines_report_their_number(self):
        cases = [
            (b"export FOO\n", "line 1: expected KEY=VALUE format"),
            (b"export\n", "line 1: expected KEY=VALUE format"),
            (b"export \n", "line 1: expected KEY=VALUE format"),
            (b"FOO=1\nexport =1\n", "line 2: missing env key"),
            (b"=bar\n", "line 1: missing env key"),
            (b"\n\n=\n", "line 3: missing env key"),
            (b"# comment\n\nBAD\n", "line 3: expected KEY=VALUE format"),
            (b"# a\r\n\r\n  \r\nBAD\r\nGOOD=1\r\n", "line 4: expected KEY=VALUE format"),
            (b"A=1\nB\nC\n", "line 2: expected KEY=VALUE format"),
            (b"\xef\xbb\xbf# a comment no more\n", "line 1: expected KEY=VALUE format"),
            (b"A=1\nB=2\nC=3\nK\x00EY=1\n", "line 4: setenv: invalid argument"),
            (b"A=1\nB=2\nC=3\nKEY=a\x00b\n", "line 4: setenv: invalid argument"),
            (b"A=1\rBAD\n=x\n", "line 2: missing env key"),
        ]
        for content, message in cases:
            with self.subTest(content=content):
                self.assertLoadFails(content, message)

    def test_failure_ends_the_run_whatever_the_command(self):
        for args in ([], ["help"], ["nope"], ["publish", "--dry-run"], ["publish", "--bogus"]):
            with self.subTest(args=args):
                self.assertLoadFails(b"GOOD=1\nBAD\n", "line 2: expected KEY=VALUE format", args)

    def test_over_long_lines(self):
        cases = [
            b"K=" + b"x" * 65534 + b"\n",
            b"K=" + b"x" * 65534,
            b"K=" + b"x" * 65533 + b"\r\n",
            b"A=1\n" + b"#" * 200000 + b"\nB=2\n",
        ]
        for content in cases:
            with self.subTest(size=len(content)):
                self.assertLoadFails(content, "env file reader: token too long")

    def test_missing_file(self):
        for args in (["--env", "missing.env", "help"], ["--env", "missing.env"],
                     ["--env=missing.env", "publish", "--dry-run"]):
            with self.subTest(args=args):
                self.assertFails(run(args, cwd=self.dir),
                                 "load env file: open missing.env: " + system_text("missing file"))

    def test_path_is_used_untrimmed(self):
        self.assertFails(run(["--env", " ", "help"], cwd=self.dir),
                         "load env file: open  : " + system_text("empty path"))

    def test_directory_cannot_be_read(self):
        os.mkdir(self.path("dir.env"))
        self.assertFails(run(["--env", self.path("dir.env"), "help"]),
                         "load env file: " + directory_read_failure(self.path("dir.env")))


if __name__ == "__main__":
    unittest.main()
