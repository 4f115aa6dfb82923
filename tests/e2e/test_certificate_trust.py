"""A trusted certificate is used as it is: a certificate the server sends
with the subject and key of a trusted one (a copy signed again by the
holder of the key, with extensions and dates of its own) never takes its
place, so the chain is judged with the trusted copy's own name constraints,
basic constraints and validity. The trusted certificate is named by
SSL_CERT_FILE; the server sends its leaf and the copy."""

import unittest

from certificate_support import UNKNOWN_AUTHORITY, X509, ChainTestCase
from publish_support import CREATED_REPORT

CA_LINES = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"]
LEAF_SANS = ["DNS:localhost"]


class TrustedCopyTest(ChainTestCase):

    def trusted_and_copy(self, slug, trusted_lines, copy_lines, trusted_expired=False, copy_expired=False):
        """A trusted root and a copy of it (same subject, same key), each with
        its own extensions and dates."""
        subject = f"/CN=Orvanta Trusted {slug}"
        trusted = self.pki.root(f"{slug}-trusted", "other", subject, serial=21, lines=trusted_lines,
                                expired=trusted_expired)
        copy = self.pki.root(f"{slug}-copy", "other", subject, serial=22, lines=copy_lines, expired=copy_expired)
        return trusted, copy

    def run_trust_case(self, chain, trusted, failure):
        server = self.serve(chain, "leaf")
        url = f"https://localhost:{server.port}/api/v1"
        result = self.publish(url, SSL_CERT_FILE=trusted)
        if failure is None:
            self.assertRun(result, stdout=CREATED_REPORT)
            self.assertEqual(len(server.requests), 1)
        else:
            self.assertFails(result, f'send request: Post "{url}/triggers": {failure}')
            self.assertEqual(server.requests, [])

    def test_the_trusted_copy_judges_the_chain(self):
        cases = [
            # (case, the trusted root's extensions, the copy's, expired: trusted, copy; failure)
            ("trusted root excludes the name, the copy does not",
             CA_LINES + ["nameConstraints=critical,excluded;DNS:localhost"], CA_LINES, False, False,
             X509 + "excluded subtree violation"),
            ("trusted root permits another name, the copy all",
             CA_LINES + ["nameConstraints=critical,permitted;DNS:example.test"], CA_LINES, False, False,
             X509 + "permitted subtree violation"),
            ("trusted certificate is no CA, the copy is one",
             ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature"], CA_LINES, False, False,
             X509 + "invalid CA certificate"),
            ("trusted root expired, the copy not", CA_LINES, CA_LINES, True, False,
             X509 + "certificate has expired"),
            ("copy excludes the name, the trusted root does not", CA_LINES,
             CA_LINES + ["nameConstraints=critical,excluded;DNS:localhost"], False, False, None),
            ("copy expired, the trusted root not", CA_LINES, CA_LINES, False, True, None),
        ]
        for name, trusted_lines, copy_lines, trusted_expired, copy_expired, failure in cases:
            with self.subTest(name):
                slug = name.replace(" ", "-").replace(",", "")
                trusted, copy = self.trusted_and_copy(slug, trusted_lines, copy_lines, trusted_expired,
                                                      copy_expired)
                leaf = self.leaf(f"{slug}-leaf", "/CN=localhost", LEAF_SANS, trusted, "other")
                self.run_trust_case(self.pki.chain(slug, leaf, copy), trusted, failure)

    def test_the_trusted_certificate_itself_sent_by_the_server(self):
        trusted, _ = self.trusted_and_copy("itself", CA_LINES, CA_LINES)
        leaf = self.leaf("itself-leaf", "/CN=localhost", LEAF_SANS, trusted, "other")
        self.run_trust_case(self.pki.chain("itself", leaf, trusted), trusted, None)

    def test_a_trusted_server_certificate_counts_by_its_exact_bytes(self):
        # A user may trust a single self-signed server certificate; a copy
        # of it made with its key is another certificate.
        lines = ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
                 "extendedKeyUsage=serverAuth", "subjectAltName=DNS:localhost"]
        cases = [
            # (case, the trusted one expired, the copy expired, the server sends the copy, failure)
            ("the trusted certificate itself", False, False, False, None),
            ("the trusted certificate itself, expired", True, False, False, X509 + "certificate has expired"),
            ("a copy, the trusted one expired", True, False, True, UNKNOWN_AUTHORITY),
            ("a copy with the same extensions", False, False, True, UNKNOWN_AUTHORITY),
        ]
        for name, trusted_expired, copy_expired, sends_copy, failure in cases:
            with self.subTest(name):
                slug = "server-" + name.replace(" ", "-").replace(",", "")
                trusted = self.pki.root(f"{slug}-trusted", "leaf", "/CN=localhost", 41, lines=lines,
                                        expired=trusted_expired)
                copy = self.pki.root(f"{slug}-copy", "leaf", "/CN=localhost", 42, lines=lines, expired=copy_expired)
                self.run_trust_case(self.pki.chain(slug, copy if sends_copy else trusted), trusted, failure)


if __name__ == "__main__":
    unittest.main()
