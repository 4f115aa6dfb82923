#!/usr/bin/env python3
"""Writes the software bill of materials of a release, SPDX 2.3 JSON: the
three artefacts, and every component built into them or loaded by them at
run time, each with the version of the Debian package it comes from (asked
of dpkg on the building machine) and its licence as that package's
copyright file records it. Called by scripts/release.sh.

Usage: sbom.py --version V --commit SHA --epoch SECONDS --out FILE DEB TARBALL ZIP
"""

import argparse
import datetime
import hashlib
import json
import os
import subprocess
import sys

# (SPDX id, component, Debian package, licence from its copyright file, what it is)
LINUX = [
    ("libc6", "GNU C Library", "libc6", "LGPL-2.1-or-later",
     "linked dynamically (libc.so.6); the program asks for no symbol version above GLIBC_2.34"),
    ("libstdcxx", "GNU C++ library", "libstdc++-12-dev", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "linked in statically (libstdc++.a)"),
    ("libgcc", "GCC low-level runtime", "libgcc-12-dev", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "linked in statically (libgcc.a, libgcc_eh.a: the unwinder)"),
    ("libssl3", "OpenSSL", "libssl3", "Apache-2.0",
     "loaded at run time by soname (libssl.so.3, libcrypto.so.3) for https"),
    ("zlib1g", "zlib", "zlib1g", "Zlib",
     "loaded at run time by soname (libz.so.1) for a gzip answer"),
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
    ("mingw-zlib", "zlib for mingw-w64", "libz-mingw-w64-dev", "Zlib",
     "linked in statically (libz.a)"),
]
PUBLISHER = "Organization: The orvanta-trigger developers"


def debian_package(package):
    """The installed package's version and architecture."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version} ${Architecture}", package],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0 or len(out.stdout.split()) != 2:
        sys.exit(f"sbom: the Debian package {package} is not installed")
    return out.stdout.split()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def component(spdx_id, name, package, licence, comment):
    version, arch = debian_package(package)
    return {
        "SPDXID": "SPDXRef-" + spdx_id,
        "name": name,
        "versionInfo": version,
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": licence,
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
        "sourceInfo": f"Debian package {package} {version}, licence from "
                      f"/usr/share/doc/{package}/copyright",
        "comment": comment,
        "externalRefs": [{
            "referenceCategory": "PACKAGE-MANAGER",
            "referenceType": "purl",
            "referenceLocator": f"pkg:deb/debian/{package}@{version.replace(':', '%3A')}?arch={arch}",
        }],
    }


def artefact(spdx_id, path, version, comment):
    return {
        "SPDXID": "SPDXRef-" + spdx_id,
        "name": "orvanta-trigger",
        "versionInfo": version,
        "packageFileName": os.path.basename(path),
        "supplier": PUBLISHER,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(path)}],
        "licenseConcluded": "LicenseRef-orvanta-trigger",
        "licenseDeclared": "LicenseRef-orvanta-trigger",
        "copyrightText": "Copyright 2026 The orvanta-trigger developers",
        "primaryPackagePurpose": "APPLICATION",
        "comment": comment,
    }


def relationships(owner, components):
    """The artefact's relation to each component: built in, linked, or loaded."""
    rels = []
    for spdx_id, _, _, _, comment in components:
        target = "SPDXRef-" + spdx_id
        if comment.startswith("linked in statically"):
            rels.append((owner, "STATIC_LINK", target))
        elif comment.startswith("linked dynamically"):
            rels.append((owner, "DYNAMIC_LINK", target))
        else:
            rels.append((target, "RUNTIME_DEPENDENCY_OF", owner))
    return [{"spdxElementId": a, "relationshipType": t, "relatedSpdxElement": b} for a, t, b in rels]


def main():
    parser = argparse.ArgumentParser()
    for flag in ("--version", "--commit", "--epoch", "--out"):
        parser.add_argument(flag, required=True)
    parser.add_argument("deb")
    parser.add_argument("tarball")
    parser.add_argument("zip")
    args = parser.parse_args()

    created = datetime.datetime.fromtimestamp(int(args.epoch), datetime.timezone.utc)
    artefacts = [
        artefact("deb", args.deb, args.version, "Debian package for Debian 12 and later, amd64"),
        artefact("tarball", args.tarball, args.version,
                 "Linux x86_64 program and its files laid out as under a prefix"),
        artefact("zip", args.zip, args.version, "Windows x86_64 program, needing only system DLLs"),
    ]
    components = [component(*row) for row in LINUX + WINDOWS]
    rels = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
             "relatedSpdxElement": a["SPDXID"]} for a in artefacts]
    rels += relationships("SPDXRef-deb", LINUX) + relationships("SPDXRef-tarball", LINUX)
    rels += relationships("SPDXRef-zip", WINDOWS)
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
            {"licenseId": "LicenseRef-orvanta-trigger", "name": "orvanta-trigger",
             "extractedText": "All rights reserved; see share/doc/copyright."},
            {"licenseId": "LicenseRef-public-domain", "name": "public domain",
             "extractedText": "Parts of mingw-w64 placed in the public domain by their authors."},
        ],
        "packages": artefacts + components,
        "relationships": rels,
    }
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
