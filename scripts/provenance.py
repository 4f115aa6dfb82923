#!/usr/bin/env python3
"""The provenance of a release: an in-toto Statement (v1) whose predicate is
SLSA Provenance (v1). It names every artefact with its SHA-256, the source
commit, the command that built the release and the builder's toolchain: the
versions of the Debian packages that compile, link and pack. It holds no
time of the build and no path of the building machine, so that two builds
of one commit on one machine write the same statement.

  provenance.py write --dir DIR --out FILE --version V --commit SHA --epoch SECONDS
                      [--source-uri URI] [--builder-id URI] -- COMMAND...
  provenance.py verify FILE DIR     each subject's digest against DIR/<name>:
                                    "<name>: OK" per file; any other outcome
                                    (a digest that differs, a subject without
                                    its file) fails with status 1
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys

STATEMENT = "https://in-toto.io/Statement/v1"
PREDICATE = "https://slsa.dev/provenance/v1"
BUILD_TYPE = "https://orvanta-trigger.invalid/release/v1"
# What makes the artefacts: compilers, linkers, the libraries linked in,
# the packers. Each is named with its version and architecture when installed.
TOOLCHAIN = [
    "g++-12", "gcc-12", "libstdc++-12-dev", "libgcc-12-dev", "binutils", "cmake", "ninja-build",
    "libc6-dev", "libssl-dev", "zlib1g-dev", "libidn2-dev", "libunistring-dev",
    "g++-12-aarch64-linux-gnu", "binutils-aarch64-linux-gnu", "libc6-dev-arm64-cross",
    "libstdc++-12-dev-arm64-cross", "g++-mingw-w64-x86-64-posix", "mingw-w64-x86-64-dev",
    "binutils-mingw-w64-x86-64", "libz-mingw-w64-dev", "ca-certificates", "dpkg", "tar", "gzip",
    "zip", "python3", "minisign",
]
# Files of a release that are not its artefacts: the checksums, this
# statement and the signatures.
NOT_SUBJECTS = ("SHA256SUMS",)
NOT_SUBJECT_SUFFIXES = (".minisig", ".intoto.json")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def installed(packages):
    """(name:arch, version) of each installed package, for every architecture."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${binary:Package}\t${Architecture}\t${Version}"
                          "\t${db:Status-Abbrev}\n", *packages],
                         capture_output=True, text=True, check=False)
    rows = []
    for line in out.stdout.splitlines():
        name, arch, version, status = line.split("\t")
        if status.startswith("ii"):
            bare = name.split(":")[0]
            rows.append((bare, arch, version))
    return sorted(rows)


def subjects(directory):
    names = sorted(n for n in os.listdir(directory)
                   if os.path.isfile(os.path.join(directory, n)) and n not in NOT_SUBJECTS
                   and not n.endswith(NOT_SUBJECT_SUFFIXES))
    return [{"name": n, "digest": {"sha256": sha256(os.path.join(directory, n))}} for n in names]


def write(args):
    source = {"digest": {"gitCommit": args.commit}}
    source.update({"uri": args.source_uri} if args.source_uri else {"name": "orvanta-trigger"})
    tools = [{"name": f"{name}:{arch}", "uri": f"pkg:deb/debian/{name}@{version}?arch={arch}"}
             for name, arch, version in installed(TOOLCHAIN)]
    statement = {
        "_type": STATEMENT,
        "subject": subjects(args.dir),
        "predicateType": PREDICATE,
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {"command": args.command, "version": args.version,
                                       "source": source},
                "internalParameters": {"SOURCE_DATE_EPOCH": args.epoch, "TZ": "UTC", "LC_ALL": "C"},
                "resolvedDependencies": [source] + tools,
            },
            "runDetails": {
                "builder": {"id": args.builder_id,
                            "version": {name: version for name, arch, version in installed(
                                ["g++-12", "cmake", "ninja-build", "binutils", "dpkg"])}},
                "metadata": {"invocationId": f"orvanta-trigger-{args.version}-{args.commit}"},
            },
        },
    }
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(statement, f, indent=2, sort_keys=True)
        f.write("\n")


def verify(args):
    with open(args.statement, encoding="utf-8") as f:
        statement = json.load(f)
    if statement.get("_type") != STATEMENT or statement.get("predicateType") != PREDICATE:
        sys.exit(f"provenance: {args.statement} is not an in-toto statement of SLSA provenance v1")
    failed = False
    for subject in statement["subject"]:
        name = subject["name"]
        path = os.path.join(args.dir, name)
        if os.path.basename(name) != name or not os.path.isfile(path):
            print(f"{name}: FAILED (no such file)")
            failed = True
        elif sha256(path) != subject["digest"]["sha256"]:
            print(f"{name}: FAILED")
            failed = True
        else:
            print(f"{name}: OK")
    if failed or not statement["subject"]:
        sys.exit(f"provenance: the files in {args.dir} do not match {args.statement}")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="what", required=True)
    w = commands.add_parser("write")
    for flag in ("--dir", "--out", "--version", "--commit", "--epoch"):
        w.add_argument(flag, required=True)
    w.add_argument("--source-uri", default="")
    w.add_argument("--builder-id", default="urn:orvanta-trigger:builder:release-machine")
    w.add_argument("command", nargs="+")
    v = commands.add_parser("verify")
    v.add_argument("statement")
    v.add_argument("dir")
    args = parser.parse_args()
    write(args) if args.what == "write" else verify(args)


if __name__ == "__main__":
    main()
