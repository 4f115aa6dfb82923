"""Real third-party servers for the end-to-end tests, started on loopback on
ephemeral ports and stopped by the tests: `nghttpd` (an HTTP/2 server that
logs every frame and header it receives) and `tinyproxy` (a forward proxy).

A missing program fails the test loudly: scripts/install-deps.sh installs
both, and a skipped test would hide that.
"""

import ipaddress
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

__all__ = ["require_program", "free_port", "loopback_alias", "Nghttpd", "Tinyproxy"]


def require_program(name, package):
    path = shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")
    if path is None:
        raise RuntimeError(f"the {name} program is required for this test; install the Debian "
                           f"package {package} (scripts/install-deps.sh does)")
    return path


def free_port(host="127.0.0.1"):
    """A port that was free a moment ago: bound, read and released. The
    caller retries when another process took it in between."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind((host, 0))
        return sock.getsockname()[1]


def loopback_alias():
    """A host name other than "localhost" that resolves to a loopback
    address: the machine's own name, which Debian maps to 127.0.1.1 (or
    127.0.0.1) in /etc/hosts. Returns (name, address). A client sends
    requests for it through a proxy, and the proxy reaches a server on
    loopback by it. Fails loudly when the name leads anywhere else."""
    name = socket.gethostname()
    try:
        address = socket.gethostbyname(name)
    except OSError as err:
        raise RuntimeError(f"the host name {name!r} does not resolve ({err}); the proxy tests need "
                           "the machine's name in /etc/hosts on a loopback address") from err
    if name.lower() == "localhost" or not ipaddress.ip_address(address).is_loopback:
        raise RuntimeError(f"the host name {name!r} resolves to {address}, not to a loopback address; "
                           "the proxy tests only talk to loopback")
    return name, address


class _Process:
    """A program started in the foreground with its output in a log file."""

    retries = 5

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix=f"orvanta-{self.name}-")
        self.log_path = os.path.join(self.dir, "output.log")
        self.process = None
        self.port = None

    def _command(self, port):
        raise NotImplementedError

    def start(self, host="127.0.0.1"):
        """Starts on a free port, retrying with another one when the port
        was taken before the program could bind it."""
        for _ in range(self.retries):
            port = free_port(host)
            log = open(self.log_path, "wb")
            self.process = subprocess.Popen(self._command(port), stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, cwd=self.dir)
            log.close()
            if self._wait_listening(host, port):
                self.port = port
                return self
            self._end()
        raise RuntimeError(f"{self.name} did not start; its output:\n{self.log()}")

    def _wait_listening(self, host, port, limit=10.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection((host, port), timeout=0.5):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def _end(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process = None

    def stop(self):
        self._end()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def wait_for_log(self, pattern, limit=10.0):
        """Waits until the log matches `pattern` (a regular expression) and
        returns the log; fails with the log when it never does."""
        deadline = time.monotonic() + limit
        while True:
            text = self.log()
            if re.search(pattern, text, re.MULTILINE):
                return text
            if time.monotonic() >= deadline:
                raise AssertionError(f"{self.name} never logged {pattern!r}; its output:\n{text}")
            time.sleep(0.05)


class Nghttpd(_Process):
    """nghttpd over TLS with verbose frame logging, answering POST with the
    uploaded body (status 200)."""

    name = "nghttpd"

    def __init__(self, cert, key):
        self.program = require_program("nghttpd", "nghttp2-server")
        self.cert, self.key = cert, key
        super().__init__()

    def start(self, host="127.0.0.1"):
        self.host = host
        return super().start(host)

    def _command(self, port):
        return [self.program, "--verbose", "--echo-upload", f"--address={self.host}", "--htdocs", self.dir,
                str(port), self.key, self.cert]

    def received_headers(self, stream_id):
        """The (name, value) pairs received on `stream_id`, in order, pseudo
        headers included."""
        pattern = re.compile(r"recv \(stream_id=(\d+)(?:, sensitive)?\) (:?[^:\s]+): (.*)$", re.MULTILINE)
        return [(m.group(2), m.group(3)) for m in pattern.finditer(self.log()) if int(m.group(1)) == stream_id]


class Tinyproxy(_Process):
    """tinyproxy in the foreground with a configuration of its own, listening
    on loopback, allowing loopback clients, logging every request."""

    name = "tinyproxy"

    def __init__(self):
        self.program = require_program("tinyproxy", "tinyproxy")
        super().__init__()
        self.config_path = os.path.join(self.dir, "tinyproxy.conf")
        self.request_log = os.path.join(self.dir, "requests.log")

    def _command(self, port):
        with open(self.config_path, "w") as f:
            f.write(f"Port {port}\n"
                    "Listen 127.0.0.1\n"
                    "Timeout 60\n"
                    "MaxClients 8\n"
                    "Allow 127.0.0.1\n"
                    "LogLevel Info\n"
                    f'LogFile "{self.request_log}"\n')
        return [self.program, "-d", "-c", self.config_path]

    def requests_log(self):
        try:
            with open(self.request_log, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"
