"""Where https trusts certificates from, and what a store that cannot be
loaded says: SSL_CERT_FILE and SSL_CERT_DIR take the place of the system's
store, and a file or directory that cannot be read ends the run with one
error line naming it and the system's (or OpenSSL's) reason."""

import os
import shutil
import subprocess

from harness import linux_only
from publish_support import CREATED, CREATED_REPORT, PublishTestCase
from servers.http_server import ScriptedServer, reply
from servers.tls_ca import TestCA, server_context


@linux_only("OpenSSL's trust store (the Windows program adds these certificates to the system's roots)")
class TrustStoreTest(PublishTestCase):

    def setUp(self):
        super().setUp()
        self.ca = TestCA()
        self.addCleanup(self.ca.close)
        self.server = ScriptedServer([reply(201, CREATED)] * 4,
                                     ssl_context=server_context(*self.ca.issue("server", ["IP:127.0.0.1"]))).start()
        self.addCleanup(self.server.stop)
        self.base = self.server.url("/api")

    def hashed_directory(self, name, *certificates):
        """A directory holding `certificates` under their hash names."""
        directory = self.path(name)
        os.makedirs(directory)
        for certificate in certificates:
            shutil.copy(certificate, directory)
        subprocess.run([self.ca.openssl, "rehash", directory], check=True, capture_output=True)
        return directory

    def test_the_variables_alone_or_together_are_trusted(self):
        trusted = self.hashed_directory("trusted", self.ca.ca_file)
        with TestCA("Orvanta Other CA") as other:
            untrusted = self.hashed_directory("other", other.ca_file)
            for env in ({"SSL_CERT_FILE": self.ca.ca_file}, {"SSL_CERT_DIR": trusted},
                        {"SSL_CERT_FILE": self.ca.ca_file, "SSL_CERT_DIR": untrusted},
                        {"SSL_CERT_FILE": other.ca_file, "SSL_CERT_DIR": trusted}):
                with self.subTest(**env):
                    self.assertRun(self.publish(self.base, **env), stdout=CREATED_REPORT)

    def test_a_store_that_cannot_be_loaded_is_named_with_the_reason(self):
        not_pem = self.write("not-pem.crt", b"not a certificate\n")
        missing = self.path("missing.pem")
        cases = [
            ({"SSL_CERT_FILE": missing}, f"open {missing}: No such file or directory"),
            ({"SSL_CERT_FILE": self.dir}, f"read {self.dir}: Is a directory"),
            ({"SSL_CERT_FILE": not_pem}, f"read {not_pem}: no certificate or crl found"),
            ({"SSL_CERT_DIR": missing}, f"open {missing}: No such file or directory"),
            ({"SSL_CERT_DIR": not_pem}, f"open {not_pem}: Not a directory"),
            ({"SSL_CERT_FILE": self.ca.ca_file, "SSL_CERT_DIR": missing},
             f"open {missing}: No such file or directory"),
        ]
        for env, reason in cases:
            with self.subTest(**env):
                self.assertFails(self.publish(self.base, **env),
                                 f'send request: Post "{self.base}/triggers": '
                                 f"tls: cannot load the trusted certificates: {reason}")
