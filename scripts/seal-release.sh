#!/usr/bin/env bash
# Seals a directory of release artefacts: writes SHA256SUMS over every
# artefact in it, the provenance statement orvanta-trigger-VERSION.intoto.json
# (scripts/provenance.py), and a detached minisign signature beside each of
# the two (SHA256SUMS.minisig, orvanta-trigger-VERSION.intoto.json.minisig).
# Each signature's trusted comment, which the signature covers, names the
# file, the version and the commit:
#   orvanta-trigger VERSION FILE commit SHA
# so that a signed file of another release does not pass for this one.
#
# The secret key never lives in the repository; it comes from a setting:
#   ORVANTA_SIGNING_KEY_FILE      path of a minisign secret key file, or
#   ORVANTA_SIGNING_KEY           the key file's text (as a CI secret store gives it)
#   ORVANTA_SIGNING_KEY_PASSWORD  its password, when it has one (given on minisign's stdin)
# Without a key it stops, unless --unsigned asks for an unsigned release.
#
# Usage: scripts/seal-release.sh [--unsigned] DIR VERSION COMMAND...
#          COMMAND: the command that built DIR, as the provenance records it
#        scripts/seal-release.sh [--unsigned] --check
#          only whether a key is set (or --unsigned given): status 0, else 2
# The commit is HEAD of the checkout the script is in; SOURCE_DATE_EPOCH its time
# unless set. ORVANTA_SOURCE_URI and ORVANTA_BUILDER_ID go into the provenance.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
unsigned=
if [ "${1:-}" = --unsigned ]; then
  unsigned=1
  shift
fi

no_key() {
  echo "release: no signing key: set ORVANTA_SIGNING_KEY_FILE to a minisign secret key file" \
       "(or ORVANTA_SIGNING_KEY to its text); for a release without signatures, pass --unsigned" >&2
  exit 2
}
key_file=${ORVANTA_SIGNING_KEY_FILE:-}
if [ -z "$key_file" ] && [ -z "${ORVANTA_SIGNING_KEY:-}" ] && [ -z "$unsigned" ]; then
  no_key
fi
if [ -n "$key_file" ] && [ ! -r "$key_file" ]; then
  echo "release: cannot read the signing key $key_file (ORVANTA_SIGNING_KEY_FILE)" >&2
  exit 2
fi
if [ "${1:-}" = --check ]; then
  exit 0
fi

[ "$#" -ge 3 ] || { echo "usage: scripts/seal-release.sh [--unsigned] DIR VERSION COMMAND..." >&2; exit 2; }
dir=$1 version=$2
shift 2
commit=$(git -C "$here" rev-parse HEAD)
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct)}
statement=orvanta-trigger-$version.intoto.json
rm -f "$dir/SHA256SUMS" "$dir"/*.minisig "$dir/$statement"

# Every artefact, in byte order, by its name in the directory.
sums=$(cd "$dir" && LC_ALL=C find . -maxdepth 1 -type f ! -name '*.minisig' ! -name '*.intoto.json' -printf '%P\n' |
  LC_ALL=C sort | xargs -r -d '\n' sha256sum --)
[ -n "$sums" ] || { echo "release: $dir holds no artefacts" >&2; exit 1; }
printf '%s\n' "$sums" >"$dir/SHA256SUMS"
python3 "$here/scripts/provenance.py" write --dir "$dir" --out "$dir/$statement" --version "$version" \
  --commit "$commit" --epoch "$epoch" --source-uri "${ORVANTA_SOURCE_URI:-}" \
  ${ORVANTA_BUILDER_ID:+--builder-id "$ORVANTA_BUILDER_ID"} -- "$@"

if [ -z "$key_file" ] && [ -z "${ORVANTA_SIGNING_KEY:-}" ]; then
  echo "release: unsigned, as asked (--unsigned): no SHA256SUMS.minisig, no $statement.minisig" >&2
  exit 0
fi
command -v minisign >/dev/null || { echo "release: minisign is not installed (scripts/install-deps.sh --release)" >&2; exit 1; }
if [ -z "$key_file" ]; then
  # The key's text goes to a file only this user reads, removed on exit.
  secret=$(mktemp -d)
  trap 'rm -rf "$secret"' EXIT
  key_file=$secret/key
  (umask 077 && printf '%s\n' "$ORVANTA_SIGNING_KEY" >"$key_file")
fi
sign() {  # $1: the file; minisign reads a password from its stdin only for a key that has one
  minisign -S -s "$key_file" -m "$dir/$1" -x "$dir/$1.minisig" \
    -t "orvanta-trigger $version $1 commit $commit" >/dev/null
}
for file in SHA256SUMS "$statement"; do
  if [ -n "${ORVANTA_SIGNING_KEY_PASSWORD:-}" ]; then
    sign "$file" <<<"$ORVANTA_SIGNING_KEY_PASSWORD"
  else
    sign "$file" </dev/null
  fi
done
# The key id, as minisign shows it: bytes 2-9 of the signature, little-endian.
key_id=$(sed -n 2p "$dir/SHA256SUMS.minisig" | python3 -c \
  'import base64, sys; print(base64.b64decode(sys.stdin.read())[2:10][::-1].hex().upper())')
echo "release: signed SHA256SUMS and $statement with the key $key_id"
