#!/usr/bin/env bash
# Runs the static program in clean roots (tests/roots/test_roots.py): a root
# of busybox alone (no libc: as on Alpine or in an empty container), with
# the trust store and OpenSSL configuration in the places of other
# distribution families, and minimal Debian 11 and Debian 12 roots made by
# debootstrap --variant=minbase (with ca-certificates). Programs run in the
# roots with chroot (needs root); the test servers listen on loopback.
#
# Usage: scripts/test-roots.sh <program> [x86_64|arm64]
#   <program> is scripts/build-static.sh's; an arm64 program runs under
#   qemu-aarch64-static, copied into each root for the run.
#   The Debian roots are made once and kept, one per release, under
#   ORVANTA_ROOTS_CACHE (default /var/cache/orvanta-roots), outside the
#   clone; delete one to make it again. ORVANTA_DEBIAN_MIRROR names the
#   mirror (default http://deb.debian.org/debian). A test leaves every root
#   as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:?usage: scripts/test-roots.sh <program> [x86_64|arm64]}
arch=${2:-x86_64}
cache=${ORVANTA_ROOTS_CACHE:-/var/cache/orvanta-roots}
mirror=${ORVANTA_DEBIAN_MIRROR:-http://deb.debian.org/debian}

mkdir -p "$cache"
for release in bullseye bookworm; do
  root=$cache/$release-minbase
  if [ ! -f "$root/.orvanta-root-complete" ]; then
    echo "test-roots: making the $release root in $root (once)" >&2
    rm -rf "$root.new" "$root"
    debootstrap --variant=minbase --include=ca-certificates "$release" "$root.new" "$mirror" >"$cache/$release.log"
    touch "$root.new/.orvanta-root-complete"
    mv "$root.new" "$root"
  fi
done

emulator=""
if [ "$arch" = arm64 ]; then emulator=$(command -v qemu-aarch64-static); fi
ORVANTA_ROOTS_CACHE=$cache ORVANTA_ROOTS_PROGRAM=$(realpath "$program") ORVANTA_ROOTS_EMULATOR=$emulator \
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v tests/roots/test_roots.py
