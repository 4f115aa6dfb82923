"""The bash completion (share/completion/orvanta-trigger.bash), driven through
its function as bash drives it: COMP_WORDS split at the blanks and at the
word-break characters, COMP_CWORD, COMP_LINE and COMP_POINT set, then
COMPREPLY compared exactly. The zsh completion is checked for syntax."""

import os
import re
import subprocess
import unittest

from harness import TestCase, run

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BASH_COMPLETION = os.path.join(ROOT, "share", "completion", "orvanta-trigger.bash")
ZSH_COMPLETION = os.path.join(ROOT, "share", "completion", "_orvanta-trigger")

# bash's default COMP_WORDBREAKS, and one without "=" as some users set it.
BREAKS = " \t\n\"'><=;|&(:"
BREAKS_WITHOUT_EQUALS = BREAKS.replace("=", "")

GLOBAL = ["--profile", "--env", "-h", "--help"]
PUBLISH = ["--manifest", "--base-url", "--timeout", "--dry-run"]
COMMANDS = ["publish", "help"]
# Hidden files are offered too, as bash offers them by default.
FILES = [".hidden.json", "alpha.json", "beta.json", "conf", "notes.txt"]
MANIFESTS = [".hidden.json", "alpha.json", "beta.json", "conf"]

P = "orvanta-trigger "
# The command line up to the cursor, and the exact COMPREPLY.
CASES = [
    (P, COMMANDS),
    (P + "p", ["publish"]),
    (P + "-", GLOBAL),
    (P + "--", ["--profile", "--env", "--help"]),
    (P + "-pr", ["-profile"]),
    (P + "-h", ["-h", "-help"]),
    (P + "--profile ", []),
    (P + "--profile=", []),
    (P + "--profile dev ", COMMANDS),
    (P + "--profile=dev ", COMMANDS),
    (P + "-profile dev pu", ["publish"]),
    (P + "--env ", FILES),
    (P + "--env c", ["conf"]),
    (P + "--env=", FILES),
    (P + "-env=n", ["notes.txt"]),
    (P + "--env conf/", ["conf/dev.env", "conf/prod.json"]),
    (P + "--env -h ", COMMANDS),
    (P + "--profile --env ", COMMANDS),
    (P + "-h ", []),
    (P + "--help publish ", []),
    (P + "-h=1 ", []),
    (P + "--bogus ", []),
    (P + "---profile ", []),
    (P + "-- ", ["publish", "help", "-h", "--help"]),
    (P + "-- -", ["-h", "--help"]),
    (P + "-- -- ", []),
    (P + "help ", []),
    (P + "help -", []),
    (P + "Publish ", []),
    (P + "- ", []),
    (P + "publish ", PUBLISH),
    (P + "publish --", PUBLISH),
    (P + "publish -", PUBLISH),
    (P + "publish -d", ["-dry-run"]),
    (P + "publish --t", ["--timeout"]),
    (P + "publish --profile ", []),
    (P + "publish --manifest ", MANIFESTS),
    (P + "publish --manifest a", ["alpha.json"]),
    (P + "publish --manifest n", []),
    (P + "publish --manifest .", [".hidden.json", ".", ".."]),
    (P + "publish --manifest=", MANIFESTS),
    (P + "publish -manifest=b", ["beta.json"]),
    (P + "publish --manifest conf/", ["conf/prod.json"]),
    (P + "publish --manifest --dry-run ", PUBLISH),
    (P + "publish --base-url ", []),
    (P + "publish --base-url=http", []),
    (P + "publish --base-url http://h:8080/api ", PUBLISH),
    (P + "publish --base-url=http://h --t", ["--timeout"]),
    (P + "publish --timeout ", ["15s", "30s", "1m"]),
    (P + "publish --timeout 3", ["30s"]),
    (P + "publish --timeout=1", ["15s", "1m"]),
    (P + "publish --timeout -5s ", PUBLISH),
    (P + "publish --dry-run ", PUBLISH),
    (P + "publish --dry-run=", ["true", "false"]),
    (P + "publish -dry-run=f", ["false"]),
    (P + "publish --dry-run=true --m", ["--manifest"]),
    (P + "publish -- ", []),
    (P + "publish -- -", []),
    (P + "publish x ", []),
    (P + "publish --help ", []),
    (P + "--profile dev --env conf/dev.env publish --timeout=30s --m", ["--manifest"]),
]

# With "=" not a word-break character the whole "--name=value" is the word
# that readline replaces, so the candidates keep the option in front.
CASES_WITHOUT_EQUALS_BREAK = [
    (P + "publish --manifest=a", ["--manifest=alpha.json"]),
    (P + "publish --dry-run=", ["--dry-run=true", "--dry-run=false"]),
    (P + "--env=conf/d", ["--env=conf/dev.env"]),
    (P + "publish --base-url=http://h --dry", ["--dry-run"]),
]


def comp_words(line, breaks):
    """COMP_WORDS and COMP_CWORD for `line` with the cursor at its end, split
    as bash splits: at blanks, and runs of word-break characters stand as
    words of their own."""
    marks = re.escape("".join(c for c in breaks if not c.isspace()))
    words = []
    for token in line.split():
        words.extend(re.findall(f"[{marks}]+|[^{marks}]+", token))
    if not line or line[-1].isspace():
        words.append("")
    return words, len(words) - 1


def bash_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


class BashCompletion(TestCase):
    def setUp(self):
        super().setUp()
        for name in ["alpha.json", "beta.json", "notes.txt", ".hidden.json", "conf/dev.env", "conf/prod.json"]:
            self.write(name, b"")

    def complete(self, cases, breaks):
        """Runs every line of `cases` in one bash and returns the COMPREPLY
        of each, in order."""
        script = ["set -u", f"source {bash_quote(BASH_COMPLETION)}",
                  f"COMP_WORDBREAKS={bash_quote(breaks)}"]
        for line, _ in cases:
            words, cword = comp_words(line, breaks)
            script += [
                f"COMP_WORDS=({' '.join(bash_quote(w) for w in words)})",
                f"COMP_CWORD={cword}",
                f"COMP_LINE={bash_quote(line)}",
                f"COMP_POINT={len(line)}",
                "COMPREPLY=()",
                "_orvanta_trigger",
                "printf '%s\\n' \"${#COMPREPLY[@]}\" ${COMPREPLY[@]+\"${COMPREPLY[@]}\"}",
            ]
        proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(script)], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual((proc.stderr, proc.returncode), ("", 0))
        lines = proc.stdout.split("\n")
        replies = []
        for _ in cases:
            count = int(lines.pop(0))
            replies.append(lines[:count])
            del lines[:count]
        return replies

    def check(self, cases, breaks):
        for (line, expected), reply in zip(cases, self.complete(cases, breaks)):
            with self.subTest(line=line):
                self.assertEqual(reply, expected)

    def test_command_lines(self):
        self.check(CASES, BREAKS)

    def test_command_lines_when_equals_does_not_break_words(self):
        self.check(CASES_WITHOUT_EQUALS_BREAK, BREAKS_WITHOUT_EQUALS)

    def test_word_splitting_of_the_table(self):
        # The table's lines reach the function split as bash splits them.
        self.assertEqual(comp_words(P + "publish --base-url=http://h --t", BREAKS),
                         (["orvanta-trigger", "publish", "--base-url", "=", "http", ":", "//h", "--t"], 7))
        self.assertEqual(comp_words(P + "--env=", BREAKS), (["orvanta-trigger", "--env", "="], 2))
        self.assertEqual(comp_words(P, BREAKS), (["orvanta-trigger", ""], 1))

    def test_registered_for_the_program(self):
        proc = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                               f"source {bash_quote(BASH_COMPLETION)} && complete -p orvanta-trigger"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual((proc.stdout, proc.stderr), ("complete -F _orvanta_trigger orvanta-trigger\n", ""))

    def test_options_are_those_of_the_usage_text(self):
        # The options offered are the program's own, as its usage text lists them.
        usage = run(["--help"]).stderr.decode()
        global_part, publish_part = usage.split("Publish flags:")
        offered = self.complete([(P + "--", None), (P + "publish --", None)], BREAKS)
        self.assertEqual(offered[0], re.findall(r"^  (--[a-z-]+)", global_part, re.M) + ["--help"])
        self.assertEqual(offered[1], re.findall(r"^  (--[a-z-]+)", publish_part, re.M))


class ZshCompletion(unittest.TestCase):
    def test_syntax(self):
        proc = subprocess.run(["zsh", "-n", ZSH_COMPLETION], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=60)
        self.assertEqual((proc.stdout, proc.stderr, proc.returncode), ("", "", 0))


if __name__ == "__main__":
    unittest.main()
