"""`cmake --install` into a temporary prefix: every file in its place with
its mode, the installed program runs (usage text, dry run of the installed
example manifest), and the manual page formats without a warning."""

import gzip
import os
import stat
import subprocess
import unittest

from harness import BIN, TestCase, base_env, usage
from test_dry_run import report

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MAN_PAGE = os.path.join(ROOT, "docs", "orvanta-trigger.1")

# Path under the prefix, mode, and the repository file whose bytes it holds
# (None: checked by the tests below).
INSTALLED = {
    "bin/orvanta-trigger": (0o755, None),
    "share/man/man1/orvanta-trigger.1.gz": (0o644, None),
    "share/bash-completion/completions/orvanta-trigger": (0o644, "share/completion/orvanta-trigger.bash"),
    "share/zsh/vendor-completions/_orvanta-trigger": (0o644, "share/completion/_orvanta-trigger"),
    "share/orvanta-trigger/manifest.schema.json": (0o644, "share/manifest.schema.json"),
    "share/orvanta-trigger/orvanta-trigger.json": (0o644, "examples/orvanta-trigger.json"),
    "share/doc/orvanta-trigger/README.md": (0o644, "README.md"),
    "share/doc/orvanta-trigger/copyright": (0o644, "share/doc/copyright"),
    "share/doc/orvanta-trigger/changelog.gz": (0o644, None),
}

def build_dir():
    """The build tree of the binary under test (its programs are in bin/)."""
    directory = os.path.dirname(os.path.dirname(os.path.abspath(BIN)))
    if not os.path.isfile(os.path.join(directory, "cmake_install.cmake")):
        raise RuntimeError(f"{directory} is not a CMake build tree")
    return directory


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Install(TestCase):
    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.dir, "prefix with space")
        proc = subprocess.run(["cmake", "--install", build_dir(), "--prefix", self.prefix],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((proc.stderr, proc.returncode), (b"", 0))

    def installed(self, name):
        return os.path.join(self.prefix, name)

    def run_installed(self, args, cwd=None):
        # Like a user whose PATH holds the prefix: the program is found by name.
        env = base_env(PATH=self.installed("bin") + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        return subprocess.run(["orvanta-trigger"] + args, env=env, cwd=cwd or self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def test_files_and_modes(self):
        found = {}
        for top, dirs, files in os.walk(self.prefix):
            for name in dirs:
                mode = stat.S_IMODE(os.stat(os.path.join(top, name)).st_mode)
                self.assertEqual(oct(mode), oct(0o755), os.path.join(top, name))
            for name in files:
                path = os.path.join(top, name)
                found[os.path.relpath(path, self.prefix)] = stat.S_IMODE(os.stat(path).st_mode)
        self.assertEqual(found, {name: mode for name, (mode, _) in INSTALLED.items()})
        for name, (_, source) in INSTALLED.items():
            if source is not None:
                with self.subTest(name=name):
                    self.assertEqual(read(self.installed(name)), read(os.path.join(ROOT, source)))

    def test_compressed_as_debian_wants(self):
        # gzip -9n: best compression flag, no file name, no time stamp.
        for name, source in [("share/man/man1/orvanta-trigger.1.gz", "docs/orvanta-trigger.1"),
                             ("share/doc/orvanta-trigger/changelog.gz", "share/doc/changelog")]:
            with self.subTest(name=name):
                data = read(self.installed(name))
                self.assertEqual(data[:4], b"\x1f\x8b\x08\x00")  # gzip, deflate, no FNAME flag
                self.assertEqual(data[4:8], b"\0\0\0\0")  # no time stamp
                self.assertEqual(data[8], 2)  # maximum compression
                self.assertEqual(gzip.decompress(data), read(os.path.join(ROOT, source)))

    def test_installed_program_prints_its_usage(self):
        proc = self.run_installed(["--help"])
        self.assertEqual((proc.stdout, proc.stderr, proc.returncode), (b"", usage(), 0))

    def test_installed_program_dry_runs_the_installed_example(self):
        example = self.installed("share/orvanta-trigger/orvanta-trigger.json")
        proc = self.run_installed(["publish", "--dry-run", "--manifest", example])
        self.assertEqual((proc.stdout, proc.stderr, proc.returncode), (report("http://localhost/api/v1/triggers", manifest=example), b"", 0))

    def test_installed_binary_is_the_built_one(self):
        self.assertEqual(read(self.installed("bin/orvanta-trigger")), read(BIN))


class ManualPage(unittest.TestCase):
    def check_silent(self, argv):
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual((proc.stderr, proc.returncode), ("", 0))
        return proc.stdout

    def test_groff_formats_it_without_warnings(self):
        self.check_silent(["groff", "-ww", "-man", "-Tutf8", "-z", MAN_PAGE])

    def test_mandoc_lint_is_clean(self):
        self.assertEqual(self.check_silent(["mandoc", "-T", "lint", "-W", "style", MAN_PAGE]), "")

    def test_every_option_and_variable_is_described(self):
        text = self.check_silent(["mandoc", "-T", "utf8", MAN_PAGE])
        plain = "".join(c for i, c in enumerate(text) if c != "\b" and (i + 1 >= len(text) or text[i + 1] != "\b"))
        for word in ["--profile", "--env", "-h, --help", "--manifest", "--base-url", "--timeout", "--dry-run",
                     "AGENT_SERVICE_TOKEN", "ORVANTA_BASE_URL", "HTTPS_PROXY, https_proxy", "HTTP_PROXY, http_proxy",
                     "NO_PROXY, no_proxy", "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR", "EXIT STATUS",
                     "Default: orvanta-trigger.json", "Default: 15s", "Default: default", "http://localhost/api/v1"]:
            with self.subTest(word=word):
                self.assertIn(word, plain)


if __name__ == "__main__":
    unittest.main()
