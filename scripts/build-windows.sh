#!/usr/bin/env bash
# Cross-builds orvanta-trigger.exe for 64-bit Windows with mingw-w64, warnings
# as errors, together with its unit tests and the test launcher. Leaves the
# stripped program and a zip of it with the README in <build-dir>/dist/.
# Usage: scripts/build-windows.sh [build-dir] [extra cmake arguments...]
#   ORVANTA_JOBS  parallel compile jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
shift || true
scripts/install-deps.sh --windows
cmake -S . -B "$build" -G Ninja -DORVANTA_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" "$@"
cmake --build "$build" -j "${ORVANTA_JOBS:-2}"
echo "build-windows: $build/dist/orvanta-trigger.exe and $build/dist/orvanta-trigger-*-windows-x86_64.zip"
