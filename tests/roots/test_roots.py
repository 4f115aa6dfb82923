"""The static program in clean roots, run with chroot as root (through
scripts/test-roots.sh): a busybox-only root (no libc) with the trust store
and OpenSSL configuration where Alpine, the RHEL family or nobody keeps
them, and minimal Debian 11 and Debian 12 roots. In each: a dry run, http to
a name from the root's /etc/hosts, https trusting SSL_CERT_FILE and the
root's own store, SSL_CERT_DIR in place of that store, and a name that does
not resolve (one error line, no abort), also when nsswitch.conf names a
module of another glibc.

Every change to a cached Debian root is undone at the end of its test, and
noted first under the root's .orvanta-saved, so that a run that was stopped
is undone by the next one.
"""

import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import TOKEN  # noqa: E402
from publish_support import CREATED, CREATED_REPORT, MANIFEST  # noqa: E402
from servers.http_server import ScriptedServer, reply  # noqa: E402
from servers.tls_ca import TestCA, server_context  # noqa: E402

CACHE = os.environ.get("ORVANTA_ROOTS_CACHE", "/var/cache/orvanta-roots")
PROGRAM = os.environ.get("ORVANTA_ROOTS_PROGRAM", "")
EMULATOR = os.environ.get("ORVANTA_ROOTS_EMULATOR", "")
# A name only the roots' /etc/hosts knows; a name that never resolves
# (RFC 6761), asked of a name server on loopback where nothing listens.
HOST = "api.orvanta-roots.test"
UNKNOWN = "nowhere.invalid"
HOSTS = f"127.0.0.1 localhost\n127.0.0.1 {HOST}\n"
RESOLV = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"
TRIED = ("/etc/ssl/certs, /etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt, "
         "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, /etc/ssl/cert.pem, /etc/ssl/ca-bundle.pem")
# A crypto policy as the RHEL family includes it: TLS 1.3 at least.
POLICY = ("openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_module\n"
          "[ssl_module]\nsystem_default = policy\n[policy]\nMinProtocol = TLSv1.3\n")
LIBDIR = "lib/x86_64-linux-gnu"
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"


def require_root():
    if os.geteuid() != 0 or not PROGRAM:
        raise unittest.SkipTest("run through scripts/test-roots.sh, as root")


# The directory of the tests' own files in a root, removed whole.
OWN = "/orvanta"


class Root:
    """Changes to a root's files, undone by restore()."""

    def __init__(self, path):
        self.path = path
        self.saved = os.path.join(path, ".orvanta-saved")
        self.restore()
        os.makedirs(self.saved)

    def full(self, name):
        return os.path.join(self.path, name.lstrip("/"))

    def _note(self, name):
        note = os.path.join(self.saved, name.strip("/").replace("/", "%"))
        if os.path.lexists(note) or os.path.lexists(note + "%absent"):
            return
        if os.path.lexists(self.full(name)):
            shutil.copy2(self.full(name), note, follow_symlinks=False)
        else:
            open(note + "%absent", "w").close()

    def write(self, name, data, mode=0o644):
        self._note(name)
        os.makedirs(os.path.dirname(self.full(name)), exist_ok=True)
        if os.path.lexists(self.full(name)):
            os.remove(self.full(name))
        with open(self.full(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(self.full(name), mode)

    def link(self, name, target):
        self._note(name)
        if os.path.lexists(self.full(name)):
            os.remove(self.full(name))
        os.symlink(target, self.full(name))

    def undo(self, name):
        """Puts `name` back as it was before the first change to it."""
        note = os.path.join(self.saved, name.strip("/").replace("/", "%"))
        if os.path.lexists(self.full(name)) and (os.path.lexists(note) or os.path.lexists(note + "%absent")):
            os.remove(self.full(name))
        if os.path.lexists(note):
            shutil.copy2(note, self.full(name), follow_symlinks=False)
            os.remove(note)
        elif os.path.lexists(note + "%absent"):
            os.remove(note + "%absent")

    def restore(self):
        if not os.path.isdir(self.saved):
            return
        for note in os.listdir(self.saved):
            self.undo("/" + note.removesuffix("%absent").replace("%", "/"))
        shutil.rmtree(self.saved)
        shutil.rmtree(self.full(OWN), ignore_errors=True)


def busybox_root(directory, files):
    """A root of busybox alone, with `files` (name: text) beside it."""
    os.makedirs(os.path.join(directory, "bin"))
    shutil.copy("/bin/busybox", os.path.join(directory, "bin", "busybox"))
    os.symlink("busybox", os.path.join(directory, "bin", "sh"))
    for name, text in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return Root(directory)


class RootTest(unittest.TestCase):
    """The matrix for one root; subclasses make it in make_root."""

    @classmethod
    def setUpClass(cls):
        if cls in (RootTest, DebianRoot):
            raise unittest.SkipTest("the matrix itself; its roots are the subclasses")
        require_root()
        cls.ca = TestCA()
        cls.other = TestCA("Orvanta Other CA")
        cls.context = server_context(*cls.ca.issue("server", [f"DNS:{HOST}", "IP:127.0.0.1"]))
        cls.tls12 = server_context(*cls.ca.issue("server12", [f"DNS:{HOST}"]))
        cls.tls12.maximum_version = ssl.TLSVersion.TLSv1_2
        cls.scratch = tempfile.mkdtemp(prefix="orvanta-root-")
        with open(cls.ca.ca_file, encoding="utf-8") as f:
            cls.ca_pem = f.read()
        cls.root = cls.make_root()
        root = cls.root
        root.write("/etc/hosts", HOSTS)
        root.write("/etc/resolv.conf", RESOLV)
        root.write("/orvanta/manifest.json", MANIFEST)
        root.write("/orvanta/ca.pem", cls.ca_pem)
        with open(cls.other.ca_file, encoding="utf-8") as f:
            other = f.read()
        hashed = cls.subject_hash(cls.other.ca_file)
        root.write(f"/orvanta/other/{hashed}.0", other)
        with open(PROGRAM, "rb") as f:
            root.write("/orvanta/orvanta-trigger", f.read(), 0o755)
        if EMULATOR:
            with open(EMULATOR, "rb") as f:
                root.write("/orvanta/qemu", f.read(), 0o755)

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "root"):
            cls.root.restore()
        for ca in ("ca", "other"):
            if hasattr(cls, ca):
                getattr(cls, ca).close()
        if hasattr(cls, "scratch"):
            shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def subject_hash(cls, pem):
        return subprocess.run([cls.ca.openssl, "x509", "-noout", "-subject_hash", "-in", pem], check=True,
                              capture_output=True, text=True).stdout.strip()

    def run_in_root(self, *args, **env):
        command = [CHROOT, self.root.path] + (["/orvanta/qemu"] if EMULATOR else []) + ["/orvanta/orvanta-trigger"]
        full_env = {"PATH": "/usr/bin:/bin", "AGENT_SERVICE_TOKEN": TOKEN, **env}
        proc = subprocess.run(command + list(args), env=full_env, capture_output=True, timeout=60)
        self.assertNotIn(TOKEN.encode(), proc.stdout + proc.stderr)
        return proc.stdout, proc.stderr, proc.returncode

    def publish(self, base, **env):
        return self.run_in_root("publish", "--manifest", "/orvanta/manifest.json", "--base-url", base, **env)

    def assertPublished(self, got):
        self.assertEqual(got, (CREATED_REPORT, b"", 0))

    def assertFailsWith(self, got, message):
        self.assertEqual(got, (b"", b"Error: " + message.encode() + b"\n", 1))

    # -- the matrix -------------------------------------------------------

    def test_dry_run(self):
        out, err, status = self.run_in_root("publish", "--dry-run", "--manifest", "/orvanta/manifest.json",
                                            "--base-url", f"https://{HOST}/api")
        self.assertEqual((err, status), (b"", 0))
        self.assertIn(f"endpoint: https://{HOST}/api/triggers\n".encode(), out)

    def test_http_to_a_name_from_etc_hosts(self):
        with ScriptedServer([reply(201, CREATED)]) as server:
            self.assertPublished(self.publish(f"http://{HOST}:{server.port}/api"))

    def test_https_trusting_ssl_cert_file(self):
        with ScriptedServer([reply(201, CREATED)], ssl_context=self.context) as server:
            self.assertPublished(self.publish(f"https://{HOST}:{server.port}/api", SSL_CERT_FILE="/orvanta/ca.pem"))

    def test_https_trusting_the_roots_own_store(self):
        with ScriptedServer([reply(201, CREATED)], ssl_context=self.context) as server:
            self.assertPublished(self.publish(f"https://{HOST}:{server.port}/api"))

    def test_ssl_cert_dir_takes_the_place_of_the_roots_store(self):
        # The root's store trusts the server's CA; the directory holds
        # another CA alone.
        with ScriptedServer([reply(201, CREATED)], ssl_context=self.context) as server:
            base = f"https://{HOST}:{server.port}/api"
            self.assertFailsWith(self.publish(base, SSL_CERT_DIR="/orvanta/other"),
                                 f'send request: Post "{base}/triggers": tls: failed to verify certificate: '
                                 "x509: certificate signed by unknown authority")

    def test_a_name_that_does_not_resolve_is_one_error_line(self):
        # The root's name server is a loopback address where nothing
        # listens: no answer, which is a temporary failure, not a name
        # found not to exist.
        base = f"http://{UNKNOWN}:9/api"
        self.assertFailsWith(self.publish(base),
                             f'send request: Post "{base}/triggers": lookup {UNKNOWN}: '
                             "temporary failure in name resolution")

    def test_a_missing_ssl_cert_file_is_named(self):
        with ScriptedServer([reply(201, CREATED)], ssl_context=self.context) as server:
            base = f"https://{HOST}:{server.port}/api"
            self.assertFailsWith(self.publish(base, SSL_CERT_FILE="/orvanta/none.pem"),
                                 f'send request: Post "{base}/triggers": tls: cannot load the trusted '
                                 "certificates: open /orvanta/none.pem: No such file or directory")


class DebianRoot(RootTest):
    """A cached minimal Debian root: its own hashed /etc/ssl/certs gets the
    test CA; nsswitch.conf names hesiod, Debian 12's from Debian 11."""

    release = ""
    foreign = ""

    @classmethod
    def make_root(cls):
        path = os.path.join(CACHE, f"{cls.release}-minbase")
        if not os.path.isfile(os.path.join(path, ".orvanta-root-complete")):
            raise unittest.SkipTest(f"no {cls.release} root in {CACHE}")
        root = Root(path)
        root.write("/etc/ssl/certs/orvanta-roots-test-ca.pem", cls.ca_pem)
        root.link(f"/etc/ssl/certs/{cls.subject_hash(cls.ca.ca_file)}.0", "orvanta-roots-test-ca.pem")
        return root

    def test_a_module_of_another_glibc_in_nsswitch_conf_is_never_loaded(self):
        # Loaded, such a module would end the lookup in an abort (status
        # 134) where the root's C library is another glibc than the
        # program's (Debian 11's 2.31; the program has Debian 12's 2.36).
        if self.foreign:
            foreign = os.path.join(CACHE, f"{self.foreign}-minbase", LIBDIR, "libnss_hesiod.so.2")
            with open(foreign, "rb") as f:
                self.root.write(f"/{LIBDIR}/libnss_hesiod.so.2", f.read())
        self.root.write("/etc/nsswitch.conf", "hosts: files hesiod dns\n")
        self.addCleanup(self.root.undo, f"/{LIBDIR}/libnss_hesiod.so.2")
        self.addCleanup(self.root.undo, "/etc/nsswitch.conf")
        self.test_http_to_a_name_from_etc_hosts()
        self.test_a_name_that_does_not_resolve_is_one_error_line()


class Debian11(DebianRoot):
    release, foreign = "bullseye", ""  # its own hesiod: glibc 2.31's


class Debian12(DebianRoot):
    release, foreign = "bookworm", "bullseye"


class BusyboxAlpineLayout(RootTest):
    """No libc; the CA bundle where Alpine keeps it, no nsswitch.conf."""


    @classmethod
    def make_root(cls):
        return busybox_root(os.path.join(cls.scratch, "root"), {"etc/ssl/cert.pem": cls.ca_pem})


class BusyboxRhelLayout(RootTest):
    """No libc; the bundle and the OpenSSL configuration where the RHEL
    family keeps them, the configuration holding a crypto policy."""


    @classmethod
    def make_root(cls):
        return busybox_root(os.path.join(cls.scratch, "root"),
                            {"etc/pki/tls/certs/ca-bundle.crt": cls.ca_pem, "etc/pki/tls/openssl.cnf": POLICY,
                             "orvanta/default.cnf": "# OpenSSL's defaults\n"})

    def test_the_systems_crypto_policy_holds_and_openssl_conf_replaces_it(self):
        with ScriptedServer([reply(201, CREATED)] * 2, ssl_context=self.tls12) as server:
            base = f"https://{HOST}:{server.port}/api"
            out, err, status = self.publish(base)
            self.assertEqual((out, status), (b"", 1))
            self.assertTrue(err.startswith(f'Error: send request: Post "{base}/triggers": tls: '.encode()), err)
            self.assertIn(b"protocol version", err)
            self.assertPublished(self.publish(base, OPENSSL_CONF="/orvanta/default.cnf"))


class BusyboxWithoutCertificates(RootTest):
    """No libc and no trust store anywhere."""


    @classmethod
    def make_root(cls):
        return busybox_root(os.path.join(cls.scratch, "root"), {})

    def test_https_trusting_the_roots_own_store(self):
        with ScriptedServer([reply(201, CREATED)], ssl_context=self.context) as server:
            base = f"https://{HOST}:{server.port}/api"
            self.assertFailsWith(self.publish(base), f'send request: Post "{base}/triggers": tls: cannot load the '
                                                     f"trusted certificates: none of {TRIED} holds certificates; "
                                                     "set SSL_CERT_FILE or SSL_CERT_DIR")

    def test_ssl_cert_dir_takes_the_place_of_the_roots_store(self):
        self.skipTest("this root has no store of its own")


if __name__ == "__main__":
    unittest.main()
