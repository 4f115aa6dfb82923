#!/usr/bin/env python3
"""Writes the software bill of materials of a release, SPDX 2.3 JSON: the
product, each artefact by its file name and download location, and every
component built into an artefact or loaded by it at run time, with the
Debian package it comes from and that package's licence.

- Built in (static links): the exact version of the Debian package that
  holds the archive the linker took, found by asking the compiler for the
  file (-print-file-name) and dpkg for its owner, architecture qualified
  (with arm64 multiarch packages installed, one name has two packages).
- Loaded at run time (the Debian package's Depends): the version range the
  package depends on, from cmake/Packaging.cmake, as the user's system may
  have any version in it.

The artefacts' digests are not here: every archive carries this document,
so it cannot name their digests; SHA256SUMS and the signed provenance do.
Called by scripts/release.sh.

Usage: sbom.py --version V --commit SHA --epoch SECONDS --out FILE
               [--release-url URL] [--static ARCH=COMPILER ...]
               --deb NAME [--zip NAME] [--tarball ARCH=NAME ...] [--image NAME]
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PUBLISHER = "Organization: The orvanta-trigger developers"
LICENCE = "LicenseRef-orvanta-trigger"
DEBIAN_ARCH = {"x86_64": "amd64", "arm64": "arm64"}

# Static archives of a static Linux program: (SPDX id, component, archives, licence).
STATIC = [
    ("glibc", "GNU C Library", ["libc.a"], "LGPL-2.1-or-later"),
    ("libstdcxx", "GNU C++ library", ["libstdc++.a"], "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("libgcc", "GCC low-level runtime", ["libgcc.a", "libgcc_eh.a"],
     "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("openssl", "OpenSSL", ["libssl.a", "libcrypto.a"], "Apache-2.0"),
    ("zlib", "zlib", ["libz.a"], "Zlib"),
    ("libidn2", "GNU Libidn2", ["libidn2.a"], "LGPL-3.0-or-later OR GPL-2.0-or-later"),
    ("libunistring", "GNU libunistring", ["libunistring.a"],
     "LGPL-3.0-or-later OR GPL-2.0-or-later"),
]
# The Debian package's program: (SPDX id, component, Debian package, licence, how).
# Those loaded at run time take their version range from the package's Depends.
DEB = [
    ("libc6", "GNU C Library", "libc6", "LGPL-2.1-or-later",
     "linked dynamically (libc.so.6); the program asks for no symbol version above GLIBC_2.34"),
    ("libstdcxx", "GNU C++ library", "libstdc++-12-dev", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "linked in statically (libstdc++.a)"),
    ("libgcc", "GCC low-level runtime", "libgcc-12-dev", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "linked in statically (libgcc.a, libgcc_eh.a: the unwinder)"),
    ("libssl3", "OpenSSL", "libssl3", "Apache-2.0",
     "loaded at run time by soname (libssl.so.3, libcrypto.so.3) for https"),
    ("zlib1g", "zlib", "zlib1g", "Zlib", "loaded at run time by soname (libz.so.1) for a gzip answer"),
    ("libidn2-0", "GNU Libidn2", "libidn2-0", "LGPL-3.0-or-later OR GPL-2.0-or-later",
     "loaded at run time by soname (libidn2.so.0) for a non-ASCII host name"),
]
WINDOWS = [
    ("mingw-w64-crt", "mingw-w64 runtime", "mingw-w64-x86-64-dev",
     "ZPL-2.1 AND LicenseRef-public-domain",
     "linked in statically (the C runtime start-up and import libraries)"),
    ("winpthreads", "mingw-w64 winpthreads", "mingw-w64-x86-64-dev", "MIT AND BSD-3-Clause",
     "linked in statically (libwinpthread.a)"),
    ("mingw-libstdcxx", "GNU C++ library and GCC runtime for mingw-w64",
     "g++-mingw-w64-x86-64-posix", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "linked in statically (libstdc++.a, libgcc.a, libgcc_eh.a)"),
    ("mingw-zlib", "zlib for mingw-w64", "libz-mingw-w64-dev", "Zlib", "linked in statically (libz.a)"),
]


def distro():
    """The purl distro qualifier of the building system: debian-12."""
    fields = {}
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID', 'unknown')}"


def dpkg_fields(package):
    """Version, architecture, source name and source version of one installed
    package. A name without an architecture must match exactly one package
    (an Architecture: all one, or a system without multiarch)."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}\t${Architecture}\t${source:Package}"
                          "\t${source:Version}\t${db:Status-Abbrev}\n", package],
                         capture_output=True, text=True, check=False)
    rows = [line.split("\t") for line in out.stdout.splitlines()
            if line.split("\t")[-1].startswith("ii")]
    if out.returncode != 0 or not rows:
        sys.exit(f"sbom: the Debian package {package} is not installed")
    if len(rows) != 1:
        arches = ", ".join(row[1] for row in rows)
        sys.exit(f"sbom: {package} is installed for several architectures ({arches}); name one")
    return rows[0][:4]


def owner(path):
    """The installed package (name:arch or name) that holds a file."""
    out = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True,
                         check=False)
    if out.returncode != 0:
        sys.exit(f"sbom: no installed Debian package holds {path}")
    return out.stdout.split(": ", 1)[0].split(", ")[0]


def archive_path(compiler, archive):
    """Where the compiler's link finds a static archive."""
    out = subprocess.run([compiler, f"-print-file-name={archive}"], capture_output=True,
                         text=True, check=False).stdout.strip()
    if not os.path.isabs(out):
        sys.exit(f"sbom: {compiler} finds no {archive}")
    return out


def purl(package, version, arch, where):
    qualifiers = f"arch={arch}&distro={where}"
    at = f"@{version.replace(':', '%3A').replace('+', '%2B')}" if version else ""
    return f"pkg:deb/debian/{package}{at}?{qualifiers}"


def source_location(source, version):
    return f"https://sources.debian.org/src/{source}/{version.split(':')[-1]}/"


def component(spdx_id, name, package, licence, comment, where, version_range=None):
    version, arch, source, source_version = dpkg_fields(package)
    name_only = package.split(":")[0]
    return {
        "SPDXID": "SPDXRef-" + spdx_id,
        "name": name,
        "versionInfo": version_range or version,
        "supplier": "Organization: Debian",
        "downloadLocation": source_location(source, source_version),
        "filesAnalyzed": False,
        "licenseConcluded": licence,
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
        "sourceInfo": (f"Debian package {name_only} {version_range or version} ({arch}), licence "
                       f"from /usr/share/doc/{name_only}/copyright"
                       + (f"; built with {version}" if version_range else "")),
        "comment": comment,
        "externalRefs": [{
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceType": "purl",
            "referenceLocator": purl(name_only, None if version_range else version, arch, where),
        }],
    }


def deb_depends():
    """Package name -> version range, from ORVANTA_DEB_DEPENDS."""
    with open(os.path.join(ROOT, "cmake", "Packaging.cmake"), encoding="utf-8") as f:
        block = re.search(r"set\(ORVANTA_DEB_DEPENDS(.*?)\)\n", f.read(), re.S).group(1)
    return {m.group(1): m.group(2) for m in re.finditer(r'"(\S+) \(([^)]*)\)"', block)}


def static_components(arch, compiler, where):
    rows = []
    for spdx_id, name, archives, licence in STATIC:
        packages = sorted({owner(archive_path(compiler, a)) for a in archives})
        if len(packages) != 1:
            sys.exit(f"sbom: {', '.join(archives)} come from several packages: {packages}")
        comment = f"linked in statically ({', '.join(archives)}) for linux-{arch}"
        rows.append(component(f"{spdx_id}-{arch}", name, packages[0], licence, comment, where))
    return rows


def artefact(spdx_id, filename, version, release_url, comment):
    return {
        "SPDXID": "SPDXRef-" + spdx_id,
        "name": "orvanta-trigger",
        "versionInfo": version,
        "packageFileName": filename,
        "supplier": PUBLISHER,
        "downloadLocation": f"{release_url}/{filename}" if release_url else "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": LICENCE,
        "licenseDeclared": LICENCE,
        "copyrightText": "Copyright 2026 The orvanta-trigger developers",
        "primaryPackagePurpose": "APPLICATION",
        "comment": comment + "; its SHA-256 is in SHA256SUMS and the signed provenance",
    }


def links(owner_id, components):
    rels = []
    for c in components:
        how = c["comment"]
        if how.startswith("linked in statically"):
            rels.append((owner_id, "STATIC_LINK", c["SPDXID"]))
        elif how.startswith("linked dynamically"):
            rels.append((owner_id, "DYNAMIC_LINK", c["SPDXID"]))
        elif how.startswith("loaded at run time"):
            rels.append((c["SPDXID"], "RUNTIME_DEPENDENCY_OF", owner_id))
        else:
            rels.append((owner_id, "CONTAINS", c["SPDXID"]))
    return rels


def main():
    parser = argparse.ArgumentParser()
    for flag in ("--version", "--commit", "--epoch", "--out", "--deb"):
        parser.add_argument(flag, required=True)
    parser.add_argument("--zip")
    parser.add_argument("--release-url", default="")
    parser.add_argument("--static", action="append", default=[], metavar="ARCH=COMPILER")
    parser.add_argument("--tarball", action="append", default=[], metavar="ARCH=NAME")
    parser.add_argument("--image")
    args = parser.parse_args()
    where = distro()
    url = args.release_url.rstrip("/")
    compilers = dict(item.split("=", 1) for item in args.static)
    tarballs = dict(item.split("=", 1) for item in args.tarball)

    product = artefact("product", "", args.version, "", "the product")
    del product["packageFileName"]
    product.update({
        "downloadLocation": url or "NOASSERTION",
        "comment": "orvanta-trigger: publishes trigger manifests to the Orvanta Trigger API",
        "externalRefs": [{
            "referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
            "referenceLocator": f"pkg:generic/orvanta-trigger@{args.version}"
                                + (f"?download_url={url}" if url else ""),
        }],
    })
    packages, rels = [product], []
    depends = deb_depends()
    # Built for the build machine's architecture: name:arch, as with arm64
    # multiarch packages installed a bare name matches two packages. A
    # Depends bound stands for a range: the package as the user's system has it.
    host = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    deb_components = [component(i, n, f"{p}:{host}", lic, how, where,
                                f">= {depends[p].removeprefix('>= ')}" if p in depends else None)
                      for i, n, p, lic, how in DEB]
    deb = artefact("deb", args.deb, args.version, url,
                   "Debian package for Debian 12 and later, amd64, on the system's OpenSSL")
    packages += [deb] + deb_components
    rels += links("SPDXRef-deb", deb_components)
    for arch, name in sorted(tarballs.items()):
        if arch not in compilers:
            sys.exit(f"sbom: no compiler given for the linux-{arch} tarball (--static {arch}=...)")
        built_in = static_components(arch, compilers[arch], where)
        tarball = artefact(f"tarball-{arch}", name, args.version, url,
                           f"static Linux {arch} program with its own OpenSSL, zlib, libidn2 and "
                           "glibc, and its files laid out as under a prefix")
        packages += [tarball] + built_in
        rels += links(f"SPDXRef-tarball-{arch}", built_in)
    if args.zip:
        windows = [component(*row, where) for row in WINDOWS]
        packages += [artefact("zip", args.zip, args.version, url,
                              "Windows x86_64 program, needing only system DLLs")] + windows
        rels += links("SPDXRef-zip", windows)
    if args.image:
        bundle = component("ca-certificates", "Debian's CA certificates", "ca-certificates",
                           "MPL-2.0", "the CA bundle in the image, /etc/ssl/certs/ca-certificates.crt",
                           where)
        packages += [artefact("image", args.image, args.version, url,
                              "OCI image archive, amd64 and arm64: the static programs, a CA "
                              "bundle, a non-root user"), bundle]
        rels += [("SPDXRef-image", "CONTAINS", f"SPDXRef-tarball-{arch}") for arch in sorted(tarballs)]
        rels += links("SPDXRef-image", [bundle])
    described = [p["SPDXID"] for p in packages if p["supplier"] == PUBLISHER]
    rels = [("SPDXRef-DOCUMENT", "DESCRIBES", d) for d in described] + rels
    rels += [(d, "PACKAGE_OF", "SPDXRef-product") for d in described if d != "SPDXRef-product"]

    created = datetime.datetime.fromtimestamp(int(args.epoch), datetime.timezone.utc)
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"orvanta-trigger-{args.version}",
        # One name per commit: the same commit gives the same document.
        "documentNamespace": f"https://orvanta-trigger.invalid/spdx/{args.version}-{args.commit}",
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Tool: orvanta-trigger scripts/sbom.py", PUBLISHER],
        },
        "hasExtractedLicensingInfos": [
            {"licenseId": LICENCE, "name": "orvanta-trigger",
             "extractedText": "All rights reserved; see share/doc/copyright."},
            {"licenseId": "LicenseRef-public-domain", "name": "public domain",
             "extractedText": "Parts of mingw-w64 placed in the public domain by their authors."},
        ],
        "packages": packages,
        "relationships": [{"spdxElementId": a, "relationshipType": t, "relatedSpdxElement": b}
                          for a, t, b in rels],
    }
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
