"""A release as its user checks it: a small stand-in release (the program
under test packed as this machine's tarball and as a zip, and a bill of
materials from scripts/sbom.py) sealed by scripts/seal-release.sh with a
throwaway minisign key made here, then verified by the README's commands
and by scripts/verify-release.sh; each way of tampering with it fails
both. Also: no release without a key unless asked for; the provenance
statement's content; the bill of materials' versions, purls and links."""

import hashlib
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import unittest
import zipfile

from harness import BIN, EMULATOR, WINDOWS, TestCase

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = os.path.join(ROOT, "scripts")
ARCH = {"x86_64": "x86_64", "aarch64": "arm64"}.get(platform.machine(), platform.machine())
NO_KEY = ("release: no signing key: set ORVANTA_SIGNING_KEY_FILE to a minisign secret key file "
          "(or ORVANTA_SIGNING_KEY to its text); for a release without signatures, pass --unsigned\n")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(orvanta-trigger VERSION ([0-9.]+)", f.read()).group(1)


def readme_verification():
    """The shell block under the README's "Verifying a release"."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("### Verifying a release", 1)[1]
    return re.search(r"```sh\n(.*?)```", section, re.S).group(1)


def run(args, env=None, cwd=None, stdin=None):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("ORVANTA_SIGNING_KEY")}
    environment.update(env or {})
    return subprocess.run(args, env=environment, cwd=cwd, input=stdin, capture_output=True,
                          timeout=120)


def make_key(directory, name, password=None):
    secret, public = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pub")
    args = ["minisign", "-G", "-p", public, "-s", secret] + ([] if password else ["-W"])
    stdin = f"{password}\n{password}\n".encode() if password else None
    subprocess.run(args, input=stdin, check=True, capture_output=True, timeout=60)
    return secret, public


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def dpkg_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True, check=True).stdout


@unittest.skipIf(WINDOWS or EMULATOR, "releases are made and checked on the Linux build machine")
class ReleaseTestCase(TestCase):
    def setUp(self):
        super().setUp()
        if shutil.which("minisign") is None:
            self.skipTest("minisign is not installed (scripts/install-deps.sh --tests)")
        self.version = project_version()
        self.commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True,
                                     text=True, check=True).stdout.strip()
        self.release = os.path.join(self.dir, "release")
        os.mkdir(self.release)
        top = f"orvanta-trigger-{self.version}-linux-{ARCH}"
        self.tarball = f"{top}.tar.gz"
        with tarfile.open(os.path.join(self.release, self.tarball), "w:gz", compresslevel=1) as tar:
            tar.add(BIN, arcname=f"{top}/bin/orvanta-trigger")
        self.zip = f"orvanta-trigger-{self.version}-windows-x86_64.zip"
        with zipfile.ZipFile(os.path.join(self.release, self.zip), "w") as z:
            z.write(os.path.join(ROOT, "share", "doc", "copyright"), "copyright")
        self.statement = f"orvanta-trigger-{self.version}.intoto.json"

    def seal(self, key_env, *flags, version=None):
        return run([os.path.join(SCRIPTS, "seal-release.sh"), *flags, self.release,
                    version or self.version, "scripts/release.sh"], env=key_env)


class SignedReleaseTest(ReleaseTestCase):
    def setUp(self):
        super().setUp()
        self.secret, self.public = make_key(self.dir, "throwaway")
        sealed = self.seal({"ORVANTA_SIGNING_KEY_FILE": self.secret})
        self.assertEqual(sealed.returncode, 0, sealed.stderr)

    def documented(self):
        """The README's commands, run in the release's directory with the
        throwaway key where the README expects the project's key."""
        shutil.copy(self.public, os.path.join(self.release, "orvanta-trigger.pub"))
        try:
            return run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", readme_verification()],
                       cwd=self.release)
        finally:
            os.remove(os.path.join(self.release, "orvanta-trigger.pub"))

    def script(self):
        return run([os.path.join(SCRIPTS, "verify-release.sh"), self.release, self.version, self.public])

    def test_a_sealed_release_verifies_by_the_documented_commands_and_the_script(self):
        self.assertIn(f"orvanta-trigger-{self.version}", readme_verification())
        for label, result in (("README", self.documented()), ("verify-release.sh", self.script())):
            with self.subTest(way=label):
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                out = result.stdout.decode()
                self.assertIn(f"orvanta-trigger {self.version} SHA256SUMS commit {self.commit}", out)
                for name in (self.tarball, self.zip):
                    self.assertEqual(out.count(f"{name}: OK\n"), 2, out)

    def test_each_tampering_fails_verification(self):
        other_secret, _ = make_key(self.dir, "other")
        release = self.release

        def append(name):
            with open(os.path.join(release, name), "ab") as f:
                f.write(b"\0")

        def rehash_sums():
            append(self.tarball)
            sums = run(["sha256sum", self.tarball, self.zip], cwd=release).stdout
            with open(os.path.join(release, "SHA256SUMS"), "wb") as f:
                f.write(sums)

        def edit_statement():
            path = os.path.join(release, self.statement)
            with open(path, encoding="utf-8") as f:
                statement = json.load(f)
            statement["subject"][0]["digest"]["sha256"] = "0" * 64
            with open(path, "w", encoding="utf-8") as f:
                json.dump(statement, f)

        def resign(secret, version=None):
            def spoil():
                sealed = self.seal({"ORVANTA_SIGNING_KEY_FILE": secret()}, version=version)
                self.assertEqual(sealed.returncode, 0, sealed.stderr)
            return spoil

        # (what, how, what verify-release.sh says); the README's commands fail too
        rows = [
            ("an artefact", lambda: append(self.tarball), f"{self.tarball}: FAILED"),
            ("SHA256SUMS made to match a changed artefact", rehash_sums,
             "SHA256SUMS: the signature does not verify"),
            ("the provenance's digests", edit_statement,
             f"{self.statement}: the signature does not verify"),
            ("a signature by another key", resign(lambda: other_secret),
             "SHA256SUMS: the signature does not verify"),
            ("a signed SHA256SUMS of another version", resign(lambda: self.secret, "0.0.1"),
             f"SHA256SUMS: signed, but not as orvanta-trigger {self.version}'s"),
        ]
        for what, spoil, said in rows:
            with self.subTest(tampered=what):
                shutil.rmtree(self.release)
                self.setUp()
                release = self.release
                spoil()
                result = self.script()
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(said, (result.stdout + result.stderr).decode())
                self.assertNotEqual(self.documented().returncode, 0)


class SealingTest(ReleaseTestCase):
    def test_no_key_no_release_unless_asked_for_an_unsigned_one(self):
        refused = self.seal({})
        self.assertEqual((refused.returncode, refused.stderr.decode()), (2, NO_KEY))
        self.assertFalse(os.path.exists(os.path.join(self.release, "SHA256SUMS")))
        # The release script asks first, before it installs or builds anything.
        release = run([os.path.join(SCRIPTS, "release.sh"), os.path.join(self.dir, "dist")])
        self.assertEqual((release.returncode, release.stdout, release.stderr.decode()), (2, b"", NO_KEY))
        missing = run([os.path.join(SCRIPTS, "release.sh")],
                      env={"ORVANTA_SIGNING_KEY_FILE": os.path.join(self.dir, "nowhere.key")})
        self.assertEqual(missing.returncode, 2)
        self.assertIn(b"cannot read the signing key", missing.stderr)

        unsigned = self.seal({}, "--unsigned")
        self.assertEqual(unsigned.returncode, 0, unsigned.stderr)
        self.assertIn(b"release: unsigned, as asked (--unsigned)", unsigned.stderr)
        self.assertEqual(sorted(os.listdir(self.release)),
                         sorted(["SHA256SUMS", self.statement, self.tarball, self.zip]))
        self.assertEqual(run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.release).returncode, 0)

    def test_a_key_given_as_text_with_a_password(self):
        secret, public = make_key(self.dir, "locked", password="correct horse")  # each use costs seconds of scrypt
        with open(secret, encoding="utf-8") as f:
            text = f.read()
        os.remove(secret)
        sealed = self.seal({"ORVANTA_SIGNING_KEY": text, "ORVANTA_SIGNING_KEY_PASSWORD": "correct horse"})
        self.assertEqual(sealed.returncode, 0, sealed.stderr)
        verified = run([os.path.join(SCRIPTS, "verify-release.sh"), self.release, self.version, public])
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertNotIn(text.splitlines()[1].encode(), verified.stdout + verified.stderr)

    def test_the_provenance_names_artefacts_source_command_and_toolchain(self):
        self.assertEqual(self.seal({}, "--unsigned").returncode, 0)
        with open(os.path.join(self.release, self.statement), encoding="utf-8") as f:
            statement = json.load(f)
        self.assertEqual(statement["_type"], "https://in-toto.io/Statement/v1")
        self.assertEqual(statement["predicateType"], "https://slsa.dev/provenance/v1")
        self.assertEqual(statement["subject"], [
            {"name": name, "digest": {"sha256": sha256(os.path.join(self.release, name))}}
            for name in sorted([self.tarball, self.zip])])
        build = statement["predicate"]["buildDefinition"]
        self.assertEqual(build["externalParameters"]["command"], ["scripts/release.sh"])
        self.assertEqual(build["externalParameters"]["source"]["digest"], {"gitCommit": self.commit})
        tools = {d["name"]: d["uri"] for d in build["resolvedDependencies"][1:]}
        host = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        for package in ("g++-12", "cmake", "ninja-build", "libssl-dev"):
            with self.subTest(package=package):
                version = dpkg_version(f"{package}:{host}")
                self.assertEqual(tools[f"{package}:{host}"],
                                 f"pkg:deb/debian/{package}@{version}?arch={host}")
        self.assertEqual(statement["predicate"]["runDetails"]["builder"]["version"]["g++-12"],
                         dpkg_version(f"g++-12:{host}"))


@unittest.skipIf(WINDOWS or EMULATOR, "the bill of materials is written on the Linux build machine")
class BillOfMaterialsTest(TestCase):
    URL = "https://releases.orvanta-trigger.invalid/0.1.0"

    def depends(self):
        with open(os.path.join(ROOT, "cmake", "Packaging.cmake"), encoding="utf-8") as f:
            block = re.search(r"set\(ORVANTA_DEB_DEPENDS(.*?)\)\n", f.read(), re.S).group(1)
        return dict(re.findall(r'"(\S+) \(>= ([^)]*)\)"', block))

    def test_versions_purls_locations_and_links(self):
        # The static programs' rows where this machine has their static
        # libraries (scripts/install-deps.sh --release); the Windows rows
        # need the mingw toolchain and are left to the release itself.
        def has_static_libraries(compiler):
            return shutil.which(compiler) and all(os.path.isabs(subprocess.run(
                [compiler, f"-print-file-name={a}"], capture_output=True, text=True).stdout.strip())
                for a in ("libc.a", "libssl.a", "libz.a", "libidn2.a", "libunistring.a"))
        statics = [(arch, compiler) for arch, compiler in (("x86_64", "g++"), ("arm64", "aarch64-linux-gnu-g++"))
                   if has_static_libraries(compiler)]
        out = self.path("sbom.json")
        args = [sys.executable, os.path.join(SCRIPTS, "sbom.py"), "--version", "0.1.0", "--commit", "c0ffee",
                "--epoch", "0", "--out", out, "--release-url", self.URL, "--deb", "x.deb",
                "--image", "x-image.tar"]
        for arch, compiler in statics:
            args += ["--static", f"{arch}={compiler}", "--tarball", f"{arch}=x-{arch}.tar.gz"]
        made = run(args)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(out, encoding="utf-8") as f:
            document = json.load(f)
        packages = {p["SPDXID"]: p for p in document["packages"]}
        self.assertEqual(len(packages), len(document["packages"]))
        with open("/etc/os-release", encoding="utf-8") as f:
            fields = dict(line.strip().split("=", 1) for line in f if "=" in line)
        distro = f"distro={fields['ID'].strip(chr(34))}-{fields['VERSION_ID'].strip(chr(34))}"

        product = packages["SPDXRef-product"]
        self.assertEqual(product["downloadLocation"], self.URL)
        self.assertEqual(product["externalRefs"][0]["referenceLocator"],
                         f"pkg:generic/orvanta-trigger@0.1.0?download_url={self.URL}")
        for spdx_id, name in (("SPDXRef-deb", "x.deb"), ("SPDXRef-image", "x-image.tar")):
            self.assertEqual(packages[spdx_id]["downloadLocation"], f"{self.URL}/{name}")
        for package in document["packages"]:
            with self.subTest(package=package["SPDXID"]):
                self.assertNotEqual(package["downloadLocation"], "NOASSERTION")
                for ref in package.get("externalRefs", []):
                    if ref["referenceLocator"].startswith("pkg:deb/"):
                        self.assertIn(distro, ref["referenceLocator"])
        # What the package loads at run time: the range it depends on, not this machine's version.
        for spdx_id, package in (("SPDXRef-libssl3", "libssl3"), ("SPDXRef-zlib1g", "zlib1g"),
                                 ("SPDXRef-libidn2-0", "libidn2-0"), ("SPDXRef-libc6", "libc6")):
            with self.subTest(runtime=package):
                self.assertEqual(packages[spdx_id]["versionInfo"], f">= {self.depends()[package]}")
                self.assertNotIn("@", packages[spdx_id]["externalRefs"][0]["referenceLocator"])
        # What is linked into a static program: the exact version of the package whose archive the compiler takes.
        for arch, compiler in statics:
            for spdx_id, archive in (("openssl", "libssl.a"), ("glibc", "libc.a"), ("libidn2", "libidn2.a"),
                                     ("zlib", "libz.a")):
                with self.subTest(arch=arch, static=spdx_id):
                    path = subprocess.run([compiler, f"-print-file-name={archive}"], capture_output=True,
                                          text=True, check=True).stdout.strip()
                    owner = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True,
                                           text=True, check=True).stdout.split(": ")[0]
                    self.assertEqual(packages[f"SPDXRef-{spdx_id}-{arch}"]["versionInfo"], dpkg_version(owner))
                    self.assertIn({"spdxElementId": f"SPDXRef-tarball-{arch}", "relationshipType": "STATIC_LINK",
                                   "relatedSpdxElement": f"SPDXRef-{spdx_id}-{arch}"}, document["relationships"])
        for rel in document["relationships"]:
            for end in (rel["spdxElementId"], rel["relatedSpdxElement"]):
                self.assertIn(end, list(packages) + ["SPDXRef-DOCUMENT"])

    def test_a_package_of_two_architectures_is_asked_for_by_one(self):
        both = subprocess.run(["dpkg-query", "-W", "libc6"], capture_output=True, text=True).stdout
        if len(both.splitlines()) < 2:
            self.skipTest("libc6 is installed for one architecture only here")
        sys.path.insert(0, SCRIPTS)
        try:
            import sbom
        finally:
            sys.path.pop(0)
        with self.assertRaisesRegex(SystemExit, "libc6 is installed for several architectures"):
            sbom.dpkg_fields("libc6")
        host = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        self.assertEqual(sbom.dpkg_fields(f"libc6:{host}")[:2], [dpkg_version(f"libc6:{host}"), host])


if __name__ == "__main__":
    unittest.main()
