"""Certificate chains the program must refuse, and chains it must accept,
made at test time with the `openssl` command by the test's own CA (trusted
through SSL_CERT_FILE): weak signatures and keys, restrictions of an
intermediate, wildcards, names in the subject only, a forged trust anchor,
and good chains in unusual shapes. A refused chain fails with one error
line and status 1, and no request reaches the server.

Every key is RSA: the chain engine under wine checks RSA signatures
reliably (see servers/tls_ca.py)."""

import os
import shutil
import ssl
import tempfile
import unittest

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

    def root(self, name, key, subject, serial):
        """A self-signed CA certificate; returns its path."""
        cert = self.path(f"{name}.pem")
        ext = self._file(f"{name}.ext", ["[ca]", "basicConstraints=critical,CA:TRUE",
                                         "keyUsage=critical,keyCertSign,cRLSign",
                                         "subjectKeyIdentifier=hash"])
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

    def _sign_expired(self, name, csr, ext, issuer, issuer_key, digest):
        # `openssl x509` sets no start date of its own choosing; `openssl ca` does.
        db = self.path(f"{name}.db")
        open(db, "w").close()
        config = self._file(f"{name}.cnf", [
            "[ca]", "default_ca=test", "[test]", f"database={db}", f"new_certs_dir={self.dir}",
            f"serial={self._file(f'{name}.serial', [format(self._serial, '04X')])}",
            "policy=any", "unique_subject=no", "[any]", "commonName=supplied"])
        cert = self.path(f"{name}.pem")
        _run([self.openssl, "ca", "-batch", "-config", config, "-in", csr, "-out", cert, "-notext",
              "-cert", issuer, "-keyfile", self.path(f"{issuer_key}.key"), "-md", digest,
              "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-extfile", ext], self.dir)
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


class CertificateTest(PublishTestCase):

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

    def test_refused_chains(self):
        pki = self.pki
        forged_root = pki.root("forged-root", "forged", CA_SUBJECT, serial=7)
        client_only = self.intermediate("client-only", "extendedKeyUsage=clientAuth")
        sha1_inter = self.intermediate("sha1-inter", digest="sha1")
        permits = self.intermediate("permits", "nameConstraints=critical,permitted;DNS:example.test")
        excludes = self.intermediate("excludes", "nameConstraints=critical,excluded;DNS:api.localhost")
        other_root = pki.root("other-root", "other", "/CN=Orvanta Untrusted CA", serial=9)
        cases = [
            ("forged trust anchor: same subject and serial, another key", "localhost",
             [self.leaf("forged-leaf", "/CN=localhost", ["DNS:localhost"], forged_root, "forged"), forged_root],
             "leaf", UNKNOWN_AUTHORITY),
            ("leaf signed with MD5", "localhost",
             [self.leaf("md5", "/CN=localhost", ["DNS:localhost"], digest="md5")], "leaf", WEAK_DIGEST),
            ("leaf signed with SHA-1", "localhost",
             [self.leaf("sha1", "/CN=localhost", ["DNS:localhost"], digest="sha1")], "leaf", WEAK_DIGEST),
            ("intermediate signed with SHA-1", "localhost",
             [self.leaf("under-sha1", "/CN=localhost", ["DNS:localhost"], sha1_inter, "inter"), sha1_inter],
             "leaf", WEAK_DIGEST),
            ("RSA key of 1024 bits", "localhost",
             [self.leaf("rsa1024", "/CN=localhost", ["DNS:localhost"], key="weak")], "weak",
             X509 + "EE certificate key too weak"),
            ("intermediate for client authentication only", "localhost",
             [self.leaf("under-client-only", "/CN=localhost", ["DNS:localhost"], client_only, "inter"),
              client_only], "leaf", X509 + "unsuitable certificate purpose"),
            ("name outside the permitted subtree, in the subject only", "api.localhost",
             [self.leaf("cn-permits", "/CN=api.localhost", None, permits, "inter"), permits], "leaf",
             X509 + "permitted subtree violation"),
            ("name in the excluded subtree, in the subject only", "api.localhost",
             [self.leaf("cn-excludes", "/CN=api.localhost", None, excludes, "inter"), excludes], "leaf",
             X509 + "excluded subtree violation"),
            ("single-label name in the subject only, under a permitted subtree", "localhost",
             [self.leaf("cn-single", "/CN=localhost", None, permits, "inter"), permits], "leaf", WRONG_NAME),
            ("wildcard over a single label", "api.localhost",
             [self.leaf("wild-top", "/CN=*.localhost", ["DNS:*.localhost"])], "leaf", WRONG_NAME),
            ("address in the subject only", "127.0.0.1",
             [self.leaf("cn-ip", "/CN=127.0.0.1", ["DNS:other.localhost"])], "leaf", WRONG_NAME),
            ("name in the subject only", "localhost",
             [self.leaf("cn-only", "/CN=localhost", None)], "leaf", WRONG_NAME),
            ("untrusted root", "localhost",
             [self.leaf("untrusted", "/CN=localhost", ["DNS:localhost"], other_root, "other"), other_root],
             "leaf", UNKNOWN_AUTHORITY),
            ("another name", "localhost",
             [self.leaf("wrong", "/CN=wrong.localhost", ["DNS:wrong.localhost", "IP:127.0.0.9"])], "leaf",
             WRONG_NAME),
            ("expired", "localhost",
             [self.leaf("expired", "/CN=localhost", ["DNS:localhost"], expired=True)], "leaf",
             X509 + "certificate has expired"),
        ]
        for name, host, certs, key, failure in cases:
            with self.subTest(name):
                self.run_case(host, pki.chain(name.replace(" ", "-"), *certs), key, failure)

    def test_accepted_chains(self):
        pki = self.pki
        inter = self.intermediate("good-inter")
        under = self.leaf("under-good", "/CN=localhost", ["DNS:localhost", "IP:127.0.0.1"], inter, "inter")
        plain = self.leaf("plain", "/CN=unrelated", ["DNS:localhost", "IP:127.0.0.1"])
        other_root = pki.root("extra-root", "other", "/CN=Orvanta Extra", serial=11)
        cases = [
            ("intermediate after the leaf", "localhost", [under, inter]),
            ("root and intermediate in reverse order", "127.0.0.1", [under, pki.ca, inter]),
            ("extra certificates", "localhost", [under, other_root, inter, plain]),
            ("upper-case name", "localhost", [self.leaf("upper", "/CN=x", ["DNS:LOCALHOST"])]),
            ("no extended key usage", "localhost",
             [self.leaf("no-eku", "/CN=x", ["DNS:localhost"], eku=False)]),
            ("name with a trailing dot", "localhost", [self.leaf("dot", "/CN=x", ["DNS:localhost."])]),
            ("wildcard over two labels", "api.cert.localhost",
             [self.leaf("wild-good", "/CN=x", ["DNS:*.cert.localhost"])]),
        ]
        for name, host, certs in cases:
            with self.subTest(name):
                self.run_case(host, pki.chain(name.replace(" ", "-"), *certs), "leaf", None)


if __name__ == "__main__":
    unittest.main()
