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
{
  # The clone's directory reads as "." in debug information, __FILE__ and
  # the build id, so that the same commit built in another clone (into a
  # build directory of the same name) gives the same bytes.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_STATIC=ON -DORVANTA_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=." "${toolchain[@]}" "$@"
  cmake --build "$build"
  mkdir -p "$build/dist"
  "$strip" --strip-all -o "$build/dist/orvanta-trigger" "$build/bin/orvanta-trigger"
} >&2
echo "$build/dist/orvanta-trigger"
