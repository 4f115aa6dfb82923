#!/usr/bin/env bash
# Packs what a user needs to relink a static orvanta-trigger with changed
# libraries (glibc, libidn2 and libunistring are LGPL: their users may
# change them and link again): the program's own code as built (main.o and
# liborvanta.a, the objects of every other source file), the link line the
# build used as relink.sh, and a README saying how. The libraries themselves
# are the user's: Debian's -dev packages of the versions the bill of
# materials names, or changed builds of them.
# Usage: scripts/relink-kit.sh BUILD-DIR OUT.tar.gz TOP-DIRECTORY
#   BUILD-DIR: a Ninja build tree of the static program (scripts/build-static.sh)
set -euo pipefail
build=$1 out=$2 top=$3
epoch=${SOURCE_DATE_EPOCH:-0}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$top"

# The link step of bin/orvanta-trigger: ": && CXX FLAGS main.cpp.o -o bin/orvanta-trigger LIBS && :".
line=$(ninja -C "$build" -t commands bin/orvanta-trigger | tail -n 1)
line=${line#: && }
line=${line% && :}
main=$(printf '%s\n' "$line" | grep -o '[^ ]*/main\.cpp\.o' | head -n 1)
[ -n "$main" ] && [ -f "$build/$main" ] || { echo "relink-kit: no main.cpp.o in the link line of $build" >&2; exit 1; }
[ -f "$build/liborvanta.a" ] || { echo "relink-kit: no $build/liborvanta.a" >&2; exit 1; }
cp "$build/$main" "$stage/$top/main.o"
cp "$build/liborvanta.a" "$stage/$top/liborvanta.a"
compiler=${line%% *}
rest=${line#* }
rest=${rest//$main/main.o}
rest=${rest//-o bin\/orvanta-trigger/-o orvanta-trigger}
# The build's own directories mean nothing at link time: the prefix maps go,
# so that the kit is the same from any clone.
rest=$(printf '%s\n' "$rest" | sed -e 's/\(^\| \)-f\(file\|debug\|macro\)-prefix-map=[^ ]*//g' -e 's/  */ /g' -e 's/^ //')

cat >"$stage/$top/relink.sh" <<EOF
#!/bin/sh
# Links orvanta-trigger again from its objects, as the release was linked.
# To link with a changed library, put its archive (for example libidn2.a)
# in place of the one named below, or set CXX to another compiler driver;
# the result is ./orvanta-trigger. Compiler: $compiler
set -e
cd "\$(dirname "\$0")"
exec "\${CXX:-$compiler}" $rest
EOF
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
