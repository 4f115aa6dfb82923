#!/usr/bin/env bash
# Builds the OCI image of the static program for amd64 and arm64, without a
# container daemon (scripts/oci-image.py), byte-identical from the same
# programs, CA bundle and commit.
#
# Usage: scripts/build-image.sh <out-dir> <x86_64-program> <arm64-program>
#   The programs are scripts/build-static.sh's (stripped). Writes
#   <out-dir>/oci, an OCI image layout: one image index tagged <version>
#   holding both architectures, and each architecture's image tagged
#   <version>-amd64 and <version>-arm64; and <out-dir>/orvanta-trigger-image.tar,
#   that layout as one archive (`docker load` / `podman load`). Prints the
#   archive's path on standard output.
#   <version> is the project's (CMakeLists.txt); every time stamp is
#   SOURCE_DATE_EPOCH when set, else the commit's time. The CA bundle is
#   ORVANTA_CA_BUNDLE when set, else Debian's
#   /etc/ssl/certs/ca-certificates.crt (package ca-certificates).
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/build-image.sh <out-dir> <x86_64-program> <arm64-program>"
out=${1:?$usage}
amd64=${2:?$usage}
arm64=${3:?$usage}
version=$(sed -n 's/^project(orvanta-trigger VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
bundle=${ORVANTA_CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}
mkdir -p "$out"
python3 scripts/oci-image.py "$out" "$version" "$epoch" "$bundle" "$amd64" "$arm64"
echo "$out/orvanta-trigger-image.tar"
