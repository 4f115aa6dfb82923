"""One reading of a certificate's names on both systems: the name
constraints of every CA are applied to the very names the host is matched
against, in the same form (letter case and one trailing dot do not count),
and names and extensions that are not strict DER are refused. Certificates
are made at test time by the test's own CA (certificate_support.Pki), trusted
through SSL_CERT_FILE; a refused chain fails with one error line and no
request reaches the server."""

import unittest

from certificate_support import X509, ChainTestCase, leaf_lines
from harness import WINDOWS

# Wine's Schannel, built on GnuTLS, refuses these certificates inside the
# handshake ("tls: handshake failed: SEC_E_INTERNAL_ERROR", and GnuTLS's own
# line on standard error) before the program sees them; Windows' own
# Schannel hands them to the program's check, as OpenSSL does.
REFUSED_BY_WINE_IN_THE_HANDSHAKE = {"alternative names with bytes after them",
                                    "alternative names of indefinite length"}
EXCLUDED = X509 + "excluded subtree violation"
NOT_PERMITTED = X509 + "permitted subtree violation"


def der_text(text):
    """The hex of an IA5String's bytes."""
    return text.encode().hex()


def alt_names_der(*entries, length=None):
    """A subjectAltName value: a SEQUENCE of (tag, bytes) entries, its length
    written as `length` (hex of the length octets) when given."""
    body = "".join(f"{tag:02x}{len(value):02x}{value.hex()}" for tag, value in entries)
    return "30" + (length if length is not None else f"{len(body) // 2:02x}") + body


class CertificateNamesTest(ChainTestCase):

    def constrained(self, name, constraint):
        return self.intermediate(name, f"nameConstraints=critical,{constraint}")

    def test_name_constraints_read_the_names_as_the_host_match_does(self):
        cases = [
            # (case, host, constraint of the intermediate, the leaf's names, failure)
            ("excluded name, leaf with a trailing dot", "localhost", "excluded;DNS:localhost",
             ["DNS:localhost."], EXCLUDED),
            ("excluded name, leaf in capitals with a trailing dot", "api.localhost", "excluded;DNS:api.localhost",
             ["DNS:API.LOCALHOST."], EXCLUDED),
            ("excluded subdomains, leaf with a trailing dot", "api.localhost", "excluded;DNS:.localhost",
             ["DNS:api.localhost."], EXCLUDED),
            ("excluded name with a trailing dot, leaf without", "localhost", "excluded;DNS:localhost.",
             ["DNS:localhost"], EXCLUDED),
            ("excluded name in capitals", "api.localhost", "excluded;DNS:API.Localhost",
             ["DNS:api.localhost"], EXCLUDED),
            ("excluded address range", "127.0.0.1", "excluded;IP:127.0.0.0/255.0.0.0",
             ["IP:127.0.0.1"], EXCLUDED),
            ("permitted elsewhere, leaf with a trailing dot", "localhost", "permitted;DNS:example.test",
             ["DNS:localhost."], NOT_PERMITTED),
            ("permitted address range", "127.0.0.1", "permitted;IP:127.0.0.0/255.0.0.0", ["IP:127.0.0.1"],
             None),
            ("excluded subdomains, the name itself", "localhost", "excluded;DNS:.localhost", ["DNS:localhost"],
             None),
        ]
        for name, host, constraint, sans, failure in cases:
            with self.subTest(name):
                slug = name.replace(" ", "-").replace(",", "")
                inter = self.constrained(f"nc-{slug}", constraint)
                leaf = self.leaf(f"leaf-{slug}", "/CN=x", sans, inter, "inter")
                self.run_case(host, self.pki.chain(slug, leaf, inter), "leaf", failure)

    def test_names_and_extensions_that_are_not_strict_der_are_refused(self):
        localhost = (0x82, b"localhost")
        cases = [
            # (case, the leaf's extensions besides the usual ones, failure)
            ("alternative names with bytes after them",
             [f"2.5.29.17=DER:{alt_names_der(localhost)}0500"],
             X509 + "certificate extension has bytes after its value"),
            ("extended key usage with bytes after it",
             ["2.5.29.37=DER:300a06082b060105050703010000"],
             X509 + "certificate extension has bytes after its value"),
            ("alternative names with a length not in its shortest form",
             [f"2.5.29.17=DER:{alt_names_der(localhost, length='810b')}"],
             X509 + "subject alternative name is not valid DER"),
            ("alternative names of indefinite length",
             ["2.5.29.17=DER:3080" + f"8209{der_text('localhost')}" + "0000"],
             X509 + "subject alternative name is not valid DER"),
            ("alternative name whose own length is not in its shortest form",
             ["2.5.29.17=DER:300c" + f"828109{der_text('localhost')}"],
             X509 + "subject alternative name is not valid DER"),
            ("well-formed alternative names written by hand", [f"2.5.29.17=DER:{alt_names_der(localhost)}"], None),
        ]
        for name, extensions, failure in cases:
            with self.subTest(name):
                if WINDOWS and name in REFUSED_BY_WINE_IN_THE_HANDSHAKE:
                    self.skipTest("wine's GnuTLS refuses the certificate before the program's own check")
                slug = "der-" + name.replace(" ", "-")
                lines = [line for line in leaf_lines(None, eku="extended key usage" not in name)]
                leaf = self.pki.sign(slug, "leaf", "/CN=x", lines + extensions, self.pki.ca, "ca")
                self.run_case("localhost", self.pki.chain(slug, leaf), "leaf", failure)



if __name__ == "__main__":
    unittest.main()
