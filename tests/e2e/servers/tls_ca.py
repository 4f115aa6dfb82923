"""Certificates for the TLS end-to-end tests, made at test time with the
`openssl` command in a private temporary directory: a test CA and server
certificates it signs, a self-signed certificate, and one for a host name
that is not the one the client connects to.

    with TestCA() as ca:
        cert, key = ca.issue("server", ["IP:127.0.0.1", "DNS:localhost"])
        context = server_context(cert, key)
        env["SSL_CERT_FILE"] = ca.ca_file

Keys are P-256 EC keys: fast to make, accepted by every TLS stack here.
"""

import os
import shutil
import ssl
import subprocess
import tempfile

__all__ = ["TestCA", "server_context", "require_openssl"]


def require_openssl():
    """The path of the openssl command; a missing one fails the test loudly."""
    path = shutil.which("openssl")
    if path is None:
        raise RuntimeError("the openssl command is required for the TLS tests "
                           "(scripts/install-deps.sh installs it)")
    return path


def _run(args, cwd):
    proc = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {proc.stderr.decode(errors='replace')}")


_KEY_OPTIONS = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
if os.environ.get("ORVANTA_TRIGGER_WINE"):
    # Under wine 8 the chain engine refuses about one valid ECDSA P-256
    # signature in forty ("certificate chain error 8", signature not valid;
    # 1 of 40 fresh certificates in a measured run), so the Windows runs
    # use RSA keys, which it checks reliably.
    _KEY_OPTIONS = ["-newkey", "rsa:2048", "-nodes"]


class TestCA:
    """A throw-away certificate authority in a temporary directory, removed
    by close() (or the end of a `with` block)."""

    def __init__(self, name="Orvanta Test CA"):
        self.openssl = require_openssl()
        self.dir = tempfile.mkdtemp(prefix="orvanta-tls-")
        self.ca_file = self.path("ca.pem")
        self.ca_key = self.path("ca.key")
        _run([self.openssl, "req", "-x509", *_KEY_OPTIONS, "-keyout", self.ca_key, "-out", self.ca_file,
              "-days", "2", "-subj", f"/CN={name}",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _extensions(self, name, sans):
        ext = self.path(f"{name}.ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n"
                    f"subjectAltName={','.join(sans)}\n")
        return ext

    def issue(self, name, sans, common_name=None):
        """A server certificate signed by this CA for the subject alternative
        names `sans` (e.g. ["IP:127.0.0.1", "DNS:localhost"]). Returns the
        paths (certificate, key)."""
        cert, key, csr = self.path(f"{name}.pem"), self.path(f"{name}.key"), self.path(f"{name}.csr")
        cn = common_name or sans[0].split(":", 1)[1]
        _run([self.openssl, "req", "-new", *_KEY_OPTIONS, "-keyout", key, "-out", csr,
              "-subj", f"/CN={cn}"], self.dir)
        _run([self.openssl, "x509", "-req", "-in", csr, "-CA", self.ca_file, "-CAkey", self.ca_key,
              "-CAcreateserial", "-days", "2", "-out", cert,
              "-extfile", self._extensions(name, sans)], self.dir)
        return cert, key

    def self_signed(self, name, sans):
        """A certificate that signs itself (no CA), for `sans`. Returns the
        paths (certificate, key)."""
        cert, key = self.path(f"{name}.pem"), self.path(f"{name}.key")
        _run([self.openssl, "req", "-x509", *_KEY_OPTIONS, "-keyout", key, "-out", cert, "-days", "2",
              "-subj", f"/CN={sans[0].split(':', 1)[1]}",
              "-addext", f"subjectAltName={','.join(sans)}"], self.dir)
        return cert, key


def server_context(cert, key, alpn=("http/1.1",)):
    """A server-side TLS context for the certificate and key, offering the
    ALPN protocols `alpn`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if alpn:
        context.set_alpn_protocols(list(alpn))
    return context
