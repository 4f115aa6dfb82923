"""Shared helpers for the end-to-end tests: run the built binary as a user
does and compare standard output, standard error and exit status exactly.

Every run is checked for the service token: no test may see it in any output.

The same tests run the Windows build under wine when ORVANTA_TRIGGER_WINE
names the wine loader and ORVANTA_TRIGGER_LAUNCHER the launcher that starts
the .exe with the program name a test sets. The operating system's own texts
then come from `system_text`, and tests of mechanisms only Linux has are
skipped with `linux_only`.

Another architecture's program (the arm64 build on an x86_64 machine) runs
through the emulator that ORVANTA_TRIGGER_EMULATOR names (qemu-user, with
its arguments), which is given the program name a test sets. The static
program (ORVANTA_TRIGGER_STATIC=1) loads no library at run time; tests of
loading libraries skip it with `dynamic_only`.
"""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("ORVANTA_TRIGGER_BIN", "")
WINE = os.environ.get("ORVANTA_TRIGGER_WINE", "")
LAUNCHER = os.environ.get("ORVANTA_TRIGGER_LAUNCHER", "")
WINDOWS = bool(WINE)
EMULATOR = os.environ.get("ORVANTA_TRIGGER_EMULATOR", "").split()
STATIC = os.environ.get("ORVANTA_TRIGGER_STATIC", "") == "1"

# What the operating system says, on Linux and on Windows under wine (whose
# words differ from Windows' own). Windows refuses to open a directory as a
# file, so there the failure comes from the open, not from the read.
_SYSTEM_TEXTS = {
    "missing file": ("No such file or directory", "File not found."),
    "missing directory": ("No such file or directory", "Path not found."),
    "empty path": ("No such file or directory", "Path not found."),
}

# Variables that wine itself needs, passed on to every run under it.
_WINE_VARIABLES = ("WINEPREFIX", "WINEDEBUG", "WINESERVER", "HOME", "USER", "LC_ALL", "LANG")


def system_text(what):
    """The system's words for `what` (a key of _SYSTEM_TEXTS) on the platform under test."""
    return _SYSTEM_TEXTS[what][1 if WINDOWS else 0]


def directory_read_failure(path):
    """The failure to read the directory `path` as a file, operation and path included."""
    return f"open {path}: Access denied." if WINDOWS else f"read {path}: Is a directory"


def linux_only(reason):
    """Skips a test when the Windows build is under test, saying why."""
    return unittest.skipIf(WINDOWS, "Linux only: " + reason)


def dynamic_only(reason):
    """Skips a test when the static program is under test, saying why."""
    return unittest.skipIf(STATIC or WINDOWS, "dynamic Linux program only: " + reason)


def _windows_path(path):
    """A Unix path as wine shows it on its Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def program_command(argv, binary=None):
    """Keyword arguments for subprocess that start the program (or `binary`)
    with `argv`, whose first element is the program name the program sees."""
    program = binary or BIN
    if not program:
        raise RuntimeError("ORVANTA_TRIGGER_BIN is not set")
    if WINDOWS:
        return {"args": [WINE, LAUNCHER, _windows_path(program)] + list(argv), "executable": None}
    if EMULATOR:  # qemu-user: -0 sets the program name the program sees
        return {"args": EMULATOR + ["-0", argv[0], program] + list(argv[1:]), "executable": None}
    return {"args": list(argv), "executable": program}


def runnable_program(directory):
    """A file that starts the program under test when executed by path (as
    a shell finds it on PATH): the program itself, or under an emulator a
    script in `directory` that runs it through the emulator."""
    if not EMULATOR:
        return BIN
    path = os.path.join(directory, "orvanta-trigger-emulated")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nexec {shlex.join(EMULATOR)} -0 "$0" {shlex.quote(os.path.abspath(BIN))} "$@"\n')
    os.chmod(path, 0o755)
    return path


def native_only(reason):
    """Skips a test when the program runs under an emulator, saying why."""
    return unittest.skipIf(bool(EMULATOR), "not under an emulator: " + reason)


def program_env(env):
    """`env` with what wine needs added when the Windows build is under test."""
    if not WINDOWS:
        return env
    full = dict(env)
    for name in _WINE_VARIABLES:
        if name in os.environ and name not in full:
            full[name] = os.environ[name]
    full.setdefault("LC_ALL", "C.UTF-8")  # else wine cuts bytes above 0x7F to 7 bits
    return full

# A recognisable token. Tests that send requests put it in the environment;
# every run fails if it shows up in standard output or standard error.
TOKEN = "otk-7Hq2-LEAKCHECK-9zX"

USAGE_TAIL = (
    b"Reads a trigger manifest, validates it, and posts it to the Orvanta Trigger API.\n"
    b"\n"
    b"Expected manifest shape:\n"
    b'  {"service_name":"mail-incoming","methods_of_invocation":["webhook","polling"]}\n'
    b"\n"
    b"Global flags:\n"
    b"  --profile string   Configuration profile name (default: default)\n"
    b"  --env string       Path to an env file to load before running the command\n"
    b"\n"
    b"Publish flags:\n"
    b"  --manifest string  Path to the trigger manifest JSON file (default: orvanta-trigger.json)\n"
    b"  --base-url string  Base API URL without the resource path\n"
    b"  --timeout duration HTTP timeout (default: 15s)\n"
    b"  --dry-run          Validate and print the request without sending it\n"
)


def usage(name="orvanta-trigger"):
    """The usage text for the program name `name`, as bytes."""
    return b"Usage: " + name.encode() + b" [global flags] publish [publish flags]\n\n" + USAGE_TAIL


def error_line(message):
    """The error line for `message` (str or bytes), as bytes."""
    if isinstance(message, str):
        message = message.encode()
    return b"Error: " + message + b"\n"


class Result:
    def __init__(self, stdout, stderr, status):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status

    def __repr__(self):
        return f"Result(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


def base_env(**extra):
    """A small, predictable environment: PATH only, plus `extra`
    (a value of None removes the variable)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run(args, env=None, cwd=None, argv0=None, stdin=b"", timeout=120, binary=None):
    """Runs the binary (or `binary`, another build of the tool) with `args`
    (list of str or bytes) and returns a Result. `env` defaults to
    base_env(); `argv0` replaces the program name."""
    environment = base_env() if env is None else env
    argv = [argv0 if argv0 is not None else "orvanta-trigger"] + list(args)
    proc = subprocess.run(**program_command(argv, binary), env=program_env(environment), cwd=cwd, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    result = Result(proc.stdout, proc.stderr, proc.returncode)
    secrets = {TOKEN.encode()}
    token = environment.get("AGENT_SERVICE_TOKEN")
    if isinstance(token, str) and token.strip():
        secrets.add(token.strip().encode())
    for secret in secrets:
        if secret in result.stdout or secret in result.stderr:
            raise AssertionError(f"the service token leaked into the output: {result!r}")
    return result


class TestCase(unittest.TestCase):
    """A test case with a private temporary directory."""

    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvanta-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        """Writes `content` (str or bytes) to a file in the test directory and
        returns its path."""
        if isinstance(content, str):
            content = content.encode()
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
        return full

    def assertRun(self, result, stdout=b"", stderr=b"", status=0):
        """Checks all three outputs of a run at once."""
        self.assertEqual((result.stdout, result.stderr, result.status), (stdout, stderr, status))

    def assertFails(self, result, message, usage_first=False):
        """A failed run: empty stdout, one error line (after the usage text
        when `usage_first`), status 1."""
        expected = (usage() if usage_first else b"") + error_line(message)
        self.assertRun(result, stdout=b"", stderr=expected, status=1)
