#!/usr/bin/env bash
# Builds the release of the checked-out commit twice, here and in a clone of
# it in another directory, one after the other, and compares the artefacts
# byte for byte (SHA256SUMS covers every one of them).
# Usage: scripts/check-reproducible.sh [out-dir]   (default: dist)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-reproducible: commit the changes first; the second build is of the commit" >&2
  exit 1
fi
other=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-reproducible.XXXXXX")
trap 'rm -rf "$other"' EXIT

scripts/release.sh "$out"
# Another directory, other file times: a clone of the same commit.
git clone --quiet --no-local --no-checkout . "$other/orvanta-trigger"
git -C "$other/orvanta-trigger" checkout --quiet --detach "$(git rev-parse HEAD)"
"$other/orvanta-trigger/scripts/release.sh" "$other/dist"

if ! cmp -s "$out/SHA256SUMS" "$other/dist/SHA256SUMS"; then
  echo "check-reproducible: two builds of $(git rev-parse --short HEAD) differ:" >&2
  diff "$out/SHA256SUMS" "$other/dist/SHA256SUMS" >&2 || true
  exit 1
fi
echo "check-reproducible: two builds in $PWD and $other/orvanta-trigger gave the same artefacts"
