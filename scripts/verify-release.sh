#!/usr/bin/env bash
# Verifies a downloaded release as a user would, in four steps, each of which
# stops at the first failure:
#   1. SHA256SUMS.minisig against the public key, its trusted comment naming
#      this version's SHA256SUMS;
#   2. the artefacts present in the directory against SHA256SUMS (a listed
#      artefact that was not downloaded is left out; at least one must be there);
#   3. the provenance statement's signature, likewise;
#   4. each subject of the statement against its file (all must be there).
# Usage: scripts/verify-release.sh DIR VERSION [PUBLIC-KEY]
#   PUBLIC-KEY  a minisign public key file (default: share/keys/orvanta-trigger.pub)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$#" -ge 2 ] || { echo "usage: scripts/verify-release.sh DIR VERSION [PUBLIC-KEY]" >&2; exit 2; }
dir=$1 version=$2 key=${3:-$here/share/keys/orvanta-trigger.pub}
statement=orvanta-trigger-$version.intoto.json

signed() {  # $1: the file; its signature must verify and name it in its trusted comment
  local out
  out=$(minisign -V -p "$key" -m "$dir/$1" -x "$dir/$1.minisig") || {
    echo "verify-release: $1: the signature does not verify with $key" >&2
    return 1
  }
  if ! printf '%s\n' "$out" | grep -q "^Trusted comment: orvanta-trigger $version $1 commit [0-9a-f]\{40\}\$"; then
    echo "verify-release: $1: signed, but not as orvanta-trigger $version's $1 ($(printf '%s\n' "$out" | tail -n 1))" >&2
    return 1
  fi
  echo "$1: signature OK ($(printf '%s\n' "$out" | sed -n 's/^Trusted comment: //p'))"
}

signed SHA256SUMS
(cd "$dir" && sha256sum --check --strict --ignore-missing SHA256SUMS)
signed "$statement"
python3 "$here/scripts/provenance.py" verify "$dir/$statement" "$dir"
echo "verify-release: $dir holds orvanta-trigger $version as signed by $(sed -n 1p "$key" | sed 's/.* //')"
