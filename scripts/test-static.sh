#!/usr/bin/env bash
# Builds the static program for one architecture with its tests
# (scripts/build-static.sh, warnings as errors) and runs the unit tests and
# the end-to-end tests against it; arm64's run under qemu-user (the
# toolchain file names it as the emulator), which the end-to-end harness
# starts the program through. Checks first that the relink kit beside the
# program links the very same program.
# Usage: scripts/test-static.sh <x86_64|arm64> <build-dir>
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/test-static.sh <x86_64|arm64> <build-dir>}
build=${2:?usage: scripts/test-static.sh <x86_64|arm64> <build-dir>}
scripts/install-deps.sh --tests --platforms
scripts/build-static.sh "$arch" "$build" -DORVANTA_TESTS=ON -DORVANTA_WERROR=ON >/dev/null
# The relink kit links the same program again.
(cd "$build/dist/relink" && ./relink.sh && cmp orvanta-trigger ../../bin/orvanta-trigger && rm orvanta-trigger)
# As scripts/test.sh: twice as many at once as there are cores, most of
# them wait on servers and deadlines (under qemu too).
ctest --test-dir "$build" --output-on-failure -j "${ORVANTA_TEST_JOBS:-$((2 * $(nproc)))}"
