"""Certificate chains the program must refuse, and chains it must accept,
made at test time with the `openssl` command by the test's own CA (trusted
through SSL_CERT_FILE): weak signatures and keys, restrictions of an
intermediate, wildcards, names in the subject only, a forged trust anchor,
and good chains in unusual shapes. A refused chain fails with one error
line and status 1, and no request reaches the server."""

import unittest

from certificate_support import CA_SUBJECT, UNKNOWN_AUTHORITY, WEAK_DIGEST, WRONG_NAME, X509, ChainTestCase


class CertificateTest(ChainTestCase):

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
