#!/usr/bin/env bash
# Builds the release of the checked-out commit twice, here and in a clone of
# it in another directory, one after the other, and compares the artefacts
# byte for byte (SHA256SUMS covers every one of them), the provenance and
# the signatures. Both are signed with a throwaway minisign key made here, so
# that the release is then checked end to end as a user checks it
# (scripts/verify-release.sh), and the x86_64 program is linked again from
# its relinking kit and compared with the released one.
# Usage: scripts/check-reproducible.sh [out-dir]   (default: dist)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-reproducible: commit the changes first; the second build is of the commit" >&2
  exit 1
fi
scripts/install-deps.sh --release
other=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-reproducible.XXXXXX")
trap 'rm -rf "$other"' EXIT
minisign -G -W -p "$other/throwaway.pub" -s "$other/throwaway.key" >/dev/null
export ORVANTA_SIGNING_KEY_FILE=$other/throwaway.key
unset ORVANTA_SIGNING_KEY

scripts/release.sh "$out"
# Another directory, other file times: a clone of the same commit.
git clone --quiet --no-local --no-checkout . "$other/orvanta-trigger"
git -C "$other/orvanta-trigger" checkout --quiet --detach "$(git rev-parse HEAD)"
"$other/orvanta-trigger/scripts/release.sh" "$other/dist"

version=$(sed -n 's/^project(orvanta-trigger VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for file in SHA256SUMS SHA256SUMS.minisig "orvanta-trigger-$version.intoto.json" \
            "orvanta-trigger-$version.intoto.json.minisig"; do
  if ! cmp -s "$out/$file" "$other/dist/$file"; then
    echo "check-reproducible: two builds of $(git rev-parse --short HEAD) differ in $file:" >&2
    diff "$out/$file" "$other/dist/$file" >&2 || true
    exit 1
  fi
done
echo "check-reproducible: two builds in $PWD and $other/orvanta-trigger gave the same artefacts"

scripts/verify-release.sh "$out" "$version" "$other/throwaway.pub"

# The relinking kit links the very program that was released.
top=orvanta-trigger-$version-linux-x86_64
mkdir "$other/relink"
tar -xzf "$out/$top-relink.tar.gz" -C "$other/relink"
tar -xzf "$out/$top.tar.gz" -C "$other/relink" "$top/bin/orvanta-trigger"
sh "$other/relink/$top-relink/relink.sh" 2>/dev/null
strip --strip-all -o "$other/relink/relinked" "$other/relink/$top-relink/orvanta-trigger"
if ! cmp -s "$other/relink/relinked" "$other/relink/$top/bin/orvanta-trigger"; then
  echo "check-reproducible: the program linked from $top-relink.tar.gz differs from the released one" >&2
  exit 1
fi
echo "check-reproducible: $top-relink.tar.gz links the released program again, byte for byte"
