#!/usr/bin/env bash
# Builds the release artefacts of the checked-out commit into one directory:
#   orvanta-trigger_VERSION_amd64.deb                    the Debian package (CPack), on the system's OpenSSL
#   orvanta-trigger-VERSION-linux-x86_64.tar.gz          the static program and its files, as under a prefix
#   orvanta-trigger-VERSION-linux-arm64.tar.gz           the same for arm64
#   orvanta-trigger-VERSION-linux-ARCH-relink.tar.gz     the static program's objects and link line (LGPL relinking)
#   orvanta-trigger-VERSION-windows-x86_64.zip           the .exe, README, copyright, schema, bill of materials
#   orvanta-trigger-VERSION-image.tar                    the OCI image (amd64 and arm64 under one index)
#   orvanta-trigger-VERSION.spdx.json                    the software bill of materials
#   SHA256SUMS, SHA256SUMS.minisig                       checksums over all of the above, signed
#   orvanta-trigger-VERSION.intoto.json(.minisig)        the provenance, signed
# Every archive carries the copyright notice and licence terms, the manifest's
# schema and the bill of materials.
# The build is reproducible: the commit's time is SOURCE_DATE_EPOCH, the
# source directory is mapped out of the objects, archives list their entries
# sorted with fixed owners and times (scripts/check-reproducible.sh).
#
# Usage: scripts/release.sh [--unsigned] [out-dir]      (default: dist)
#   The signing key comes from ORVANTA_SIGNING_KEY_FILE or ORVANTA_SIGNING_KEY
#   (scripts/seal-release.sh); without one the release stops before building,
#   unless --unsigned asks for one without signatures.
#   ORVANTA_RELEASE_URL   where the release's files will be downloaded from
#                         (the bill of materials' download locations)
#   ORVANTA_MAINTAINER    the package's Maintainer, "Name <address>"
#                         (default: the committer of the released commit)
#   ORVANTA_RELEASE_TREE  where the build trees go (default: build-release)
#   ORVANTA_JOBS          parallel compile jobs (default: one per core)
set -euo pipefail
cd "$(dirname "$0")/.."
unsigned=()
if [ "${1:-}" = --unsigned ]; then
  unsigned=(--unsigned)
  shift
fi
out=${1:-dist}
tree=${ORVANTA_RELEASE_TREE:-build-release}
jobs=${ORVANTA_JOBS:-$(nproc)}
# The key is checked first: a release that cannot be signed stops before it builds.
scripts/seal-release.sh "${unsigned[@]}" --check

scripts/install-deps.sh --release
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: the working tree has uncommitted changes; the artefacts will not match the commit" >&2
fi
maintainer=${ORVANTA_MAINTAINER:-$(git log -1 --format='%cn <%ce>')}
# The commit's time stands for "now" in every time stamp; zip stores local
# times, so the zone is fixed too; byte order for every sort.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
# The source directory (and the build trees under it) read as "." in debug
# information, __FILE__ and the build id.
flags="-ffile-prefix-map=$PWD=."
export CXXFLAGS=$flags
version=$(sed -n 's/^project(orvanta-trigger VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sbom_name=orvanta-trigger-$version.spdx.json
sbom=$PWD/$tree/$sbom_name
mkdir -p "$tree"

# Linux, for the Debian package: the program alone, no tests; the package
# comes from the install rules (cmake/Packaging.cmake), with the bill of
# materials beside the copyright.
cmake -S . -B "$tree/linux" -G Ninja -DORVANTA_WERROR=ON -DORVANTA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" -DORVANTA_MAINTAINER="$maintainer" \
  -DORVANTA_SBOM_FILE="$sbom" >/dev/null
cmake --build "$tree/linux" -j "$jobs"
scripts/check-glibc-floor.sh "$tree/linux/bin/orvanta-trigger"

# The static programs, x86_64 and arm64 (scripts/build-static.sh).
arches=(x86_64 arm64)
for arch in "${arches[@]}"; do
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs scripts/build-static.sh "$arch" "$tree/static-$arch" \
    -DORVANTA_WERROR=ON -DCMAKE_CXX_FLAGS="$flags" >/dev/null
done

# Windows: the program alone; its zip (cmake/WindowsArtefact.cmake) is packed
# once the bill of materials exists. The linker's time stamp in the PE header
# is left out.
cmake -S . -B "$tree/windows" -G Ninja -DORVANTA_WERROR=ON -DORVANTA_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
  -DORVANTA_SBOM_FILE="$sbom" >/dev/null
cmake --build "$tree/windows" -j "$jobs" --target orvanta-trigger

arch=$(dpkg --print-architecture)
deb=orvanta-trigger_${version}_$arch.deb
zip=orvanta-trigger-$version-windows-x86_64.zip
image=orvanta-trigger-$version-image.tar
tarball() { echo "orvanta-trigger-$version-linux-$1.tar.gz"; }

# The bill of materials names what is built in and what is loaded at run
# time, with the Debian package each comes from; the static programs'
# libraries as their compilers find them.
static_args=()
for a in "${arches[@]}"; do
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$tree/static-$a"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  static_args+=(--static "$a=$compiler" --tarball "$a=$(tarball "$a")")
done
python3 scripts/sbom.py --version "$version" --commit "$(git rev-parse HEAD)" \
  --epoch "$SOURCE_DATE_EPOCH" --out "$sbom" --release-url "${ORVANTA_RELEASE_URL:-}" \
  --deb "$deb" --zip "$zip" --image "$image" "${static_args[@]}"
[ -n "${ORVANTA_RELEASE_URL:-}" ] ||
  echo "release: ORVANTA_RELEASE_URL is not set: the bill of materials names no download location" >&2

rm -rf "$out"
mkdir -p "$out"
cp "$sbom" "$out/$sbom_name"
rm -f "$tree/linux"/orvanta-trigger_*.deb
(cd "$tree/linux" && cpack -G DEB >/dev/null)
cp "$tree/linux/$deb" "$out/$deb"
cmake --build "$tree/windows" -j "$jobs" --target windows-artefact
cp "$tree/windows/dist/$zip" "$out/$zip"

# Each static program as under a prefix: bin/, share/man,
# share/doc/orvanta-trigger (README, copyright, the bill of materials),
# share/orvanta-trigger (schema, example) under one top directory,
# stripped; beside it, its relinking kit.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pack() {  # $1: directory under $stage, $2: archive
  tar --create --directory "$stage" --sort=name --format=gnu --numeric-owner --owner=0 --group=0 \
    --mtime="@$SOURCE_DATE_EPOCH" --mode='u+rwX,go+rX,go-w' "$1" | gzip -9 -n >"$2"
}
for a in "${arches[@]}"; do
  top=orvanta-trigger-$version-linux-$a
  cmake --install "$tree/linux" --prefix "$stage/$top" >/dev/null
  install -m 0755 "$tree/static-$a/dist/orvanta-trigger" "$stage/$top/bin/orvanta-trigger"
  pack "$top" "$out/$(tarball "$a")"
  scripts/relink-kit.sh "$tree/static-$a" "$out/$top-relink.tar.gz" "$top-relink"
done

# The image: both static programs under one index (scripts/build-image.sh),
# its OCI layout as one tar.
rm -rf "$tree/image"
archive=$(scripts/build-image.sh "$tree/image" "$tree/static-x86_64/dist/orvanta-trigger" \
  "$tree/static-arm64/dist/orvanta-trigger")
cp "$archive" "$out/$image"

# Checksums, provenance, signatures.
scripts/seal-release.sh "${unsigned[@]}" "$out" "$version" scripts/release.sh "${unsigned[@]}"
echo "release: $out/ (commit $(git rev-parse --short HEAD), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
cat "$out/SHA256SUMS"
