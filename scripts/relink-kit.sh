#!/usr/bin/env bash
# Packs what a user needs to relink a static orvanta-trigger with changed
# libraries (glibc, libidn2 and libunistring are LGPL: their users may
# change them and link again): the program's own code as built (main.o and
# liborvanta.a, the objects of every other source file) and the link line
# the build used as relink.sh, which scripts/build-static.sh leaves in
# <build-dir>/dist/relink, and a README saying how. The libraries themselves
# are the user's: Debian's -dev packages of the versions the bill of
# materials names, or changed builds of them.
# Usage: scripts/relink-kit.sh BUILD-DIR OUT.tar.gz TOP-DIRECTORY
#   BUILD-DIR: a build tree of the static program made by scripts/build-static.sh
set -euo pipefail
build=$1 out=$2 top=$3
epoch=${SOURCE_DATE_EPOCH:-0}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$top"

# scripts/build-static.sh leaves the kit in <build-dir>/dist/relink.
kit=$build/dist/relink
for file in main.o liborvanta.a relink.sh; do
  [ -f "$kit/$file" ] || { echo "relink-kit: no $kit/$file (scripts/build-static.sh makes it)" >&2; exit 1; }
done
cp "$kit/main.o" "$kit/liborvanta.a" "$kit/relink.sh" "$stage/$top/"
cat >"$stage/$top/README" <<EOF
Relinking orvanta-trigger

orvanta-trigger is a static program: glibc, OpenSSL, zlib, libidn2 and
libunistring are linked into it. This kit lets you link it again with
changed versions of those libraries, as the GNU LGPL lets you do:

  main.o         the program's entry point, compiled as released
  liborvanta.a   the objects of the rest of the program, as released
  relink.sh      the link line of the release: sh relink.sh

relink.sh names each library archive by the path it had on the building
machine (Debian 12, its -dev packages at the versions the release's bill
of materials names). Install those packages, or edit relink.sh to point
at your own build of a library, and run it; the relinked program is
./orvanta-trigger. The bill of materials is beside this kit in the release.
EOF
chmod 0755 "$stage/$top/relink.sh"
tar --create --directory "$stage" --sort=name --format=gnu --numeric-owner --owner=0 --group=0 \
  --mtime="@$epoch" --mode='u+rwX,go+rX,go-w' "$top" | gzip -9 -n >"$out"
