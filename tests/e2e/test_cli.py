"""The command line through the built binary: global options, command words,
option syntax and its messages, and the usage text with the program name
taken from the invocation path."""

import os
import resource
import subprocess
import unittest

from harness import (BIN, WINDOWS, TestCase, base_env, error_line, linux_only, native_only, program_command, program_env,
                     run, usage)

USAGE = usage()


class CommandWordTest(TestCase):
    def test_missing_command_prints_usage_then_the_error(self):
        self.assertFails(run([]), "missing command: expected publish", usage_first=True)

    def test_help_words_print_usage_only(self):
        for args in (["help"], ["help", "publish"], ["help", "--bogus"], ["-h"], ["--help"],
                     ["-help"], ["--h"], ["-h=1"], ["--help=yes"], ["-h", "publish", "--dry-run"],
                     ["--", "-h"], ["--", "--help"], ["--profile", "dev", "help"],
                     ["--profile=dev", "-h"], ["help", "-h"]):
            with self.subTest(args=args):
                self.assertRun(run(args), stderr=USAGE, status=0)

    def test_unknown_words_print_usage_then_the_error(self):
        cases = [
            (["--", "--", "publish"], "unknown command: --"),
            (["HELP"], "unknown command: HELP"),
            (["Publish"], "unknown command: Publish"),
            (["-"], "unknown command: -"),
            ([""], "unknown command: "),
            (["publish2"], "unknown command: publish2"),
            (["--profile", "-h"], "missing command: expected publish"),
            (["--profile=x", "--"], "missing command: expected publish"),
            (["--", "unknown", "--dry-run"], "unknown command: unknown"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(run(args), message, usage_first=True)

    def test_empty_word_leaves_the_blank_after_the_colon(self):
        self.assertRun(run([""]), stderr=USAGE + b"Error: unknown command: \n", status=1)


class GlobalOptionErrorTest(TestCase):
    def test_parser_errors_print_only_the_error_line(self):
        cases = [
            (["--bogus", "publish"], "flag provided but not defined: -bogus"),
            (["--bogus", "-h"], "flag provided but not defined: -bogus"),
            (["--bogus"], "flag provided but not defined: -bogus"),
            (["--Profile", "dev", "publish"], "flag provided but not defined: -Profile"),
            (["--Env=x"], "flag provided but not defined: -Env"),
            (["--profile"], "flag needs an argument: -profile"),
            (["-env"], "flag needs an argument: -env"),
            (["---profile", "dev", "publish"], "bad flag syntax: ---profile"),
            (["-=dev", "publish"], "bad flag syntax: -=dev"),
            (["--=x"], "bad flag syntax: --=x"),
            (["--dry-run", "publish"], "flag provided but not defined: -dry-run"),
            (["-5s"], "flag provided but not defined: -5s"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(run(args), message)


class PublishOptionErrorTest(TestCase):
    def test_publish_option_errors_print_only_the_error_line(self):
        cases = [
            (["publish", "--profile", "dev"], "flag provided but not defined: -profile"),
            (["publish", "--env=x"], "flag provided but not defined: -env"),
            (["publish", "-h"], "flag: help requested"),
            (["publish", "--help"], "flag: help requested"),
            (["publish", "-help"], "flag: help requested"),
            (["publish", "--h"], "flag: help requested"),
            (["publish", "--help=yes"], "flag: help requested"),
            (["publish", "--dry-run", "false"], "unexpected arguments for publish: false"),
            (["publish", "--dry-run", "extra"], "unexpected arguments for publish: extra"),
            (["publish", "extra", "--dry-run"], "unexpected arguments for publish: extra --dry-run"),
            (["publish", "--", "--dry-run"], "unexpected arguments for publish: --dry-run"),
            (["publish", "-", "--dry-run"], "unexpected arguments for publish: - --dry-run"),
            (["publish", "-"], "unexpected arguments for publish: -"),
            (["publish", "one", "two three"], "unexpected arguments for publish: one two three"),
            (["publish", ""], "unexpected arguments for publish: "),
            (["publish", "--dry-run=yes"], 'invalid boolean value "yes" for -dry-run: parse error'),
            (["publish", "--dry-run="], 'invalid boolean value "" for -dry-run: parse error'),
            (["publish", "--dry-run=tRUE"], 'invalid boolean value "tRUE" for -dry-run: parse error'),
            (["publish", "-5s"], "flag provided but not defined: -5s"),
            (["publish", "--Timeout=3"], "flag provided but not defined: -Timeout"),
            (["publish", "--timeout"], "flag needs an argument: -timeout"),
            (["publish", "--manifest"], "flag needs an argument: -manifest"),
            (["publish", "--dry-run", "--base-url"], "flag needs an argument: -base-url"),
            (["publish", "---dry-run"], "bad flag syntax: ---dry-run"),
            (["publish", "--timeout=1x", "--bogus"], 'invalid value "1x" for flag -timeout: parse error'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(run(args), message)

    def test_rejected_durations(self):
        for value in ["5", "10", "5S", "5 s", "5sec", "1e3s", "1h 30m", "00", ".s", "+", "",
                      "2562047h47m16.854775808s", "3000000h", "9223372036854775808ns",
                      "-2562047h47m16.854775809s"]:
            for args in (["publish", "--timeout", value], ["publish", "--timeout=" + value]):
                with self.subTest(args=args):
                    self.assertFails(run(args), f'invalid value "{value}" for flag -timeout: parse error')

    def test_values_are_quoted_in_messages(self):
        cases = [
            ('a"b', b'"a\\"b"'),
            ("a\\b", b'"a\\\\b"'),
            ("\t", b'"\\t"'),
            ("\u00e9", '"\u00e9"'.encode()),
            (b"\xff", b'"\\xff"'),
            ("\u00a0", b'"\\u00a0"'),
            ("\x01\x7f", b'"\\x01\\x7f"'),
        ]
        for value, quoted in cases:
            with self.subTest(value=value):
                if WINDOWS and isinstance(value, bytes):
                    self.skipTest("Linux only: a byte that is not UTF-8 in an argument (Windows hands "
                                  "arguments over in UTF-16)")
                raw = value if isinstance(value, bytes) else value.encode()
                result = run([b"publish", b"--timeout", raw])
                self.assertFails(result, b"invalid value " + quoted + b" for flag -timeout: parse error")
                result = run([b"publish", b"--dry-run=" + raw])
                self.assertFails(result, b"invalid boolean value " + quoted + b" for -dry-run: parse error")


class ProgramNameTest(TestCase):
    def test_usage_names_the_program_by_its_invocation_path(self):
        cases = [
            ("tool", "tool"),
            ("C:\\tools\\tool.exe", "tool.exe"),
            (".\\tool.exe", "tool.exe"),
            ("C:tool.exe", "tool.exe"),
            ("bin/tool/", "tool"),
            ("\\\\server\\share\\tool.exe", "tool.exe"),
            ("\\\\server\\share", "\\"),
            ("C:/", "\\"),
            ("", "."),
            ("/usr/local/bin/orvanta-trigger", "orvanta-trigger"),
            ("\\\\?\\C:\\tools\\tool.exe", "tool.exe"),
            ("\\\\?\\C:\\", "\\"),
            ("\\\\.\\UNC\\server\\share\\bin\\tool.exe", "tool.exe"),
            ("\\\\.\\unc\\server\\share", "\\"),
            ("\\??\\D:\\tool", "tool"),
            ("//host/share/x.exe", "x.exe"),
        ]
        for argv0, name in cases:
            with self.subTest(argv0=argv0):
                self.assertRun(run(["help"], argv0=argv0), stderr=usage(name), status=0)
                self.assertRun(run(["nope"], argv0=argv0),
                               stderr=usage(name) + error_line("unknown command: nope"), status=1)

    def test_synopsis_line_for_tool(self):
        result = run(["-h"], argv0="tool")
        self.assertEqual(result.stderr.split(b"\n")[:2],
                         [b"Usage: tool [global flags] publish [publish flags]", b""])
        self.assertEqual(result.stdout, b"")
        self.assertNotIn(b"\r", result.stderr)


class ClosedStreamTest(TestCase):
    def test_status_stays_0_or_1_when_standard_error_has_no_reader(self):
        for args, status in ((["help"], 0), ([], 1), (["--bogus"], 1)):
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    proc = subprocess.run(**program_command(["orvanta-trigger"] + args),
                                          env=program_env(base_env()), stdout=subprocess.DEVNULL,
                                          stderr=write_end, timeout=60)
                finally:
                    os.close(write_end)
                self.assertEqual(proc.returncode, status)


def sanitized():
    """True for a build with AddressSanitizer, which cannot start under a
    small address-space limit."""
    with open(BIN, "rb") as f:
        return b"__asan_init" in f.read()


class OutOfMemoryTest(TestCase):
    @linux_only("an address-space limit (RLIMIT_AS) and /dev/zero")
    @native_only("the address-space limit would bind the emulator")
    def test_memory_running_out_ends_with_one_error_line_and_status_1(self):
        if sanitized():
            self.skipTest("AddressSanitizer needs more address space than the limit allows")

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))

        # /dev/zero never ends, so reading it whole runs out of memory.
        proc = subprocess.run(["orvanta-trigger", "publish", "--dry-run", "--manifest", "/dev/zero"],
                              executable=BIN, env=base_env(), preexec_fn=limit_address_space,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((proc.stdout, proc.stderr, proc.returncode),
                         (b"", error_line("out of memory"), 1))


if __name__ == "__main__":
    unittest.main()
