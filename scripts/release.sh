#!/usr/bin/env bash
# Builds the release artefacts of the checked-out commit into one directory:
#   orvanta-trigger_VERSION_amd64.deb            the Debian package (CPack)
#   orvanta-trigger-VERSION-linux-x86_64.tar.gz  the same files as under a prefix
#   orvanta-trigger-VERSION-windows-x86_64.zip   the .exe and the README
#   orvanta-trigger-VERSION.spdx.json            the software bill of materials
#   SHA256SUMS                                   over all of the above
# The build is reproducible: the commit's time is SOURCE_DATE_EPOCH, the
# source directory is mapped out of the objects, archives list their entries
# sorted with fixed owners and times (scripts/check-reproducible.sh).
# Usage: scripts/release.sh [out-dir]      (default: dist)
#   ORVANTA_RELEASE_TREE  where the two build trees go (default: build-release)
#   ORVANTA_JOBS          parallel compile jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}
tree=${ORVANTA_RELEASE_TREE:-build-release}
jobs=${ORVANTA_JOBS:-2}

scripts/install-deps.sh --packaging --windows
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: the working tree has uncommitted changes; the artefacts will not match the commit" >&2
fi
# The commit's time stands for "now" in every time stamp; zip stores local
# times, so the zone is fixed too; byte order for every sort.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
# The source directory (and the build trees under it) read as "." in debug
# information, __FILE__ and the build id.
flags="-ffile-prefix-map=$PWD=."

# Linux: the program alone, no tests; the package and the prefix tree come
# from the same install rules (cmake/Packaging.cmake).
cmake -S . -B "$tree/linux" -G Ninja -DORVANTA_WERROR=ON -DORVANTA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$tree/linux" -j "$jobs"
scripts/check-glibc-floor.sh "$tree/linux/bin/orvanta-trigger"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/linux/CMakeCache.txt")
rm -f "$tree/linux"/orvanta-trigger_*.deb
(cd "$tree/linux" && cpack -G DEB >/dev/null)

# Windows: the program alone; dist/ holds the zip (cmake/WindowsArtefact.cmake).
# The linker's time stamp in the PE header is left out.
cmake -S . -B "$tree/windows" -G Ninja -DORVANTA_WERROR=ON -DORVANTA_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp >/dev/null
cmake --build "$tree/windows" -j "$jobs" --target windows-artefact

rm -rf "$out"
mkdir -p "$out"
arch=$(dpkg --print-architecture)
deb=orvanta-trigger_${version}_$arch.deb
zip=orvanta-trigger-$version-windows-x86_64.zip
tarball=orvanta-trigger-$version-linux-x86_64.tar.gz
cp "$tree/linux/$deb" "$out/$deb"
cp "$tree/windows/dist/$zip" "$out/$zip"

# The prefix tree: bin/, share/man, share/doc/orvanta-trigger, ... under one
# top directory, the program stripped as in the package.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=orvanta-trigger-$version-linux-x86_64
cmake --install "$tree/linux" --prefix "$stage/$top" --strip >/dev/null
tar --create --directory "$stage" --sort=name --format=gnu --numeric-owner --owner=0 --group=0 \
  --mtime="@$SOURCE_DATE_EPOCH" --mode='u+rwX,go+rX,go-w' "$top" | gzip -9 -n >"$out/$tarball"

# The bill of materials names what is built in and what is loaded at run
# time, with the Debian package each comes from.
python3 scripts/sbom.py --version "$version" --commit "$(git rev-parse HEAD)" \
  --epoch "$SOURCE_DATE_EPOCH" --out "$out/orvanta-trigger-$version.spdx.json" \
  "$out/$deb" "$out/$tarball" "$out/$zip"

(cd "$out" && sha256sum -- "$deb" "$tarball" "$zip" "orvanta-trigger-$version.spdx.json" >SHA256SUMS)
echo "release: $out/ (commit $(git rev-parse --short HEAD), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
cat "$out/SHA256SUMS"
