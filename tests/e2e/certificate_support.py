"""The chains of the certificate tests: a PKI of the test's own made at test
time with the `openssl` command (its CA trusted through SSL_CERT_FILE), and
a test case that serves a chain on loopback and publishes to it.

Every key is RSA: the chain engine under wine checks RSA signatures
reliably (see servers/tls_ca.py)."""

import os
import shutil
import ssl
import tempfile

from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.http_server import ScriptedServer, reply
from servers.tls_ca import _run, require_openssl

CA_SUBJECT = "/CN=Orvanta Certificate Test CA"
X509 = "tls: failed to verify certificate: x509: "
UNKNOWN_AUTHORITY = X509 + "certificate signed by unknown authority"
WRONG_NAME = X509 + "certificate is not valid for this host name"
WEAK_DIGEST = X509 + "CA signature digest algorithm too weak"


class Pki:
    """Keys and certificates in a private temporary directory."""

    def __init__(self):
        self.openssl = require_openssl()
        self.dir = tempfile.mkdtemp(prefix="orvanta-certs-")
        self._serial = 100
        for name, bits in (("ca", 2048), ("inter", 2048), ("leaf", 2048), ("forged", 2048),
                           ("other", 2048), ("weak", 1024)):
            _run([self.openssl, "genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}",
                  "-out", self.path(f"{name}.key")], self.dir)
        self.ca = self.root("ca", "ca", CA_SUBJECT, serial=7)

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def _file(self, name, lines):
        path = self.path(name)
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def root(self, name, key, subject, serial, lines=None, expired=False):
        """A self-signed certificate, by default a CA's with the extensions
        `lines` in place of the CA's usual ones; returns its path."""
        cert = self.path(f"{name}.pem")
        lines = lines if lines is not None else ["basicConstraints=critical,CA:TRUE",
                                                 "keyUsage=critical,keyCertSign,cRLSign"]
        ext = self._file(f"{name}.ext", ["[ca]", *lines, "subjectKeyIdentifier=hash"])
        if expired:
            csr = self.path(f"{name}.csr")
            _run([self.openssl, "req", "-new", "-key", self.path(f"{key}.key"), "-out", csr, "-subj", subject],
                 self.dir)
            return self._sign_expired(name, csr, ext, None, key, "sha256", extensions="ca", serial=serial)
        _run([self.openssl, "req", "-x509", "-new", "-key", self.path(f"{key}.key"), "-out", cert,
              "-days", "2", "-subj", subject, "-set_serial", str(serial), "-sha256",
              "-config", ext, "-extensions", "ca"], self.dir)
        return cert

    def sign(self, name, key, subject, extensions, issuer, issuer_key, digest="sha256", expired=False):
        """A certificate for `key` signed by `issuer`; returns its path."""
        self._serial += 1
        csr, cert = self.path(f"{name}.csr"), self.path(f"{name}.pem")
        _run([self.openssl, "req", "-new", "-key", self.path(f"{key}.key"), "-out", csr, "-subj", subject],
             self.dir)
        ext = self._file(f"{name}.ext", list(extensions) + ["authorityKeyIdentifier=keyid",
                                                            "subjectKeyIdentifier=hash"])
        if expired:
            return self._sign_expired(name, csr, ext, issuer, issuer_key, digest)
        _run([self.openssl, "x509", "-req", "-in", csr, "-CA", issuer, "-CAkey", self.path(f"{issuer_key}.key"),
              "-set_serial", str(self._serial), "-days", "2", f"-{digest}", "-out", cert, "-extfile", ext],
             self.dir)
        return cert

    def _sign_expired(self, name, csr, ext, issuer, issuer_key, digest, extensions=None, serial=None):
        # `openssl x509` sets no start date of its own choosing; `openssl ca`
        # does. Without an issuer the certificate signs itself.
        db = self.path(f"{name}.db")
        open(db, "w").close()
        config = self._file(f"{name}.cnf", [
            "[ca]", "default_ca=test", "[test]", f"database={db}", f"new_certs_dir={self.dir}",
            f"serial={self._file(f'{name}.serial', [format(serial or self._serial, '04X')])}",
            "policy=any", "unique_subject=no", "[any]", "commonName=supplied"])
        cert = self.path(f"{name}.pem")
        signer = ["-cert", issuer] if issuer else ["-selfsign"]
        section = ["-extensions", extensions] if extensions else []
        _run([self.openssl, "ca", "-batch", "-config", config, "-in", csr, "-out", cert, "-notext",
              *signer, "-keyfile", self.path(f"{issuer_key}.key"), "-md", digest,
              "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-extfile", ext, *section],
             self.dir)
        return cert

    def chain(self, name, *certs):
        """The certificates `certs` in one file, in that order."""
        path = self.path(f"{name}.chain.pem")
        with open(path, "w") as out:
            for cert in certs:
                with open(cert) as f:
                    out.write(f.read())
        return path


def intermediate_lines(*extra):
    return ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign", *extra]


def leaf_lines(sans=None, eku=True):
    lines = ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment"]
    if eku:
        lines.append("extendedKeyUsage=serverAuth")
    if sans:
        lines.append("subjectAltName=" + ",".join(sans))
    return lines


class ChainTestCase(PublishTestCase):
    """Serves chains of the class's PKI and publishes to them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pki = Pki()

    @classmethod
    def tearDownClass(cls):
        cls.pki.close()
        super().tearDownClass()

    def serve(self, chain, key):
        # The server offers whatever the case needs, weak keys and digests
        # included: the client is what is under test.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.load_cert_chain(chain, self.pki.path(f"{key}.key"))
        context.set_alpn_protocols(["http/1.1"])
        server = ScriptedServer([reply(201, CREATED)], ssl_context=context).start()
        self.addCleanup(server.stop)
        return server

    def run_case(self, host, chain, key, failure):
        server = self.serve(chain, key)
        url = f"https://{host}:{server.port}/api/v1"
        result = self.publish(url, SSL_CERT_FILE=self.pki.ca)
        if failure is None:
            self.assertRun(result, stdout=CREATED_REPORT)
            self.assertEqual(len(server.requests), 1)
        else:
            self.assertFails(result, f'send request: Post "{url}/triggers": {failure}')
            self.assertEqual(server.requests, [])

    def intermediate(self, name, *extra, digest="sha256"):
        return self.pki.sign(name, "inter", f"/CN=Orvanta {name}", intermediate_lines(*extra),
                             self.pki.ca, "ca", digest=digest)

    def leaf(self, name, subject, sans, issuer=None, issuer_key="ca", key="leaf", **options):
        eku = options.pop("eku", True)
        return self.pki.sign(name, key, subject, leaf_lines(sans, eku), issuer or self.pki.ca, issuer_key,
                             **options)
