#!/usr/bin/env bash
# Builds the static Linux program (glibc, OpenSSL, zlib and libidn2 linked
# in; cmake -DORVANTA_STATIC=ON) for one architecture, with the arm64 cross
# toolchain (cmake/aarch64-linux-gnu.cmake) for arm64, and strips it.
#
# Usage: scripts/build-static.sh <x86_64|arm64> <build-dir> [extra cmake arguments...]
#   Configures <build-dir> (tests off unless the extra arguments turn them
#   on: -DORVANTA_TESTS=ON), builds it, writes the stripped program to
#   <build-dir>/dist/orvanta-trigger and prints that path, alone, on
#   standard output (everything else goes to standard error). The build
#   machine needs scripts/install-deps.sh --platforms.
#   <build-dir>/dist/relink holds the program's objects and relink.sh, its
#   link line, for relinking it with another build of a library it carries.
#   The unstripped program stays at <build-dir>/bin/orvanta-trigger. The
#   same commit built in another clone, into a build directory of the same
#   relative name, gives the same bytes (with SOURCE_DATE_EPOCH as the
#   release sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/build-static.sh <x86_64|arm64> <build-dir> [cmake arguments...]}
build=${2:?usage: scripts/build-static.sh <x86_64|arm64> <build-dir> [cmake arguments...]}
shift 2
case "$arch" in
  x86_64) toolchain=(); strip=strip ;;
  arm64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake"); strip=aarch64-linux-gnu-strip ;;
  *) echo "build-static: unknown architecture $arch (x86_64 or arm64)" >&2; exit 2 ;;
esac
# The program's own objects and its link line, so that it can be linked
# again with another build of a library it carries (glibc, OpenSSL, zlib,
# libidn2 and libunistring are LGPL or Apache-2.0): <build-dir>/dist/relink
# holds main.o, liborvanta.a and relink.sh, which links them as the build
# did into ./orvanta-trigger.
relink_kit() {
  local kit=$1/dist/relink line
  rm -rf "$kit"
  mkdir -p "$kit"
  cp "$1/CMakeFiles/orvanta-trigger.dir/src/main.cpp.o" "$kit/main.o"
  cp "$1/liborvanta.a" "$kit/liborvanta.a"
  line=$(ninja -C "$1" -t commands bin/orvanta-trigger | tail -n 1 | sed -e 's/^: && //' -e 's/ && :$//' \
    -e 's| -ffile-prefix-map=[^ ]*||' -e 's| -O2 -g -DNDEBUG||' -e 's|CMakeFiles/orvanta-trigger.dir/src/main.cpp.o|main.o|' \
    -e 's|-o bin/orvanta-trigger|-o orvanta-trigger|' -e 's/  */ /g')
  {
    echo '#!/bin/sh'
    echo '# Links orvanta-trigger again from its own objects (main.o, liborvanta.a)'
    echo '# and the static libraries named below, as its release was linked: put the'
    echo '# path of another build of a library (libssl.a and libcrypto.a of a later'
    echo '# OpenSSL, say) in place of the one named, or -L a directory holding'
    echo '# another libc.a. Needs the compiler named first (or CXX).'
    echo 'set -eu'
    echo 'cd "$(dirname "$0")"'
    echo "\${CXX:-${line%% *}} ${line#* }"
  } >"$kit/relink.sh"
  chmod +x "$kit/relink.sh"
}

{
  # The clone's directory reads as "." in debug information, __FILE__ and
  # the build id, so that the same commit built in another clone (into a
  # build directory of the same name) gives the same bytes.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_STATIC=ON -DORVANTA_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=." "${toolchain[@]}" "$@"
  cmake --build "$build"
  mkdir -p "$build/dist"
  "$strip" --strip-all -o "$build/dist/orvanta-trigger" "$build/bin/orvanta-trigger"
  relink_kit "$build"
} >&2
echo "$build/dist/orvanta-trigger"
