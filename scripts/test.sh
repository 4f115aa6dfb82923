#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs every test.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
scripts/install-deps.sh --tests
# The tests on, whatever an earlier configuration of the tree chose.
cmake -S . -B "$build" -G Ninja -DORVANTA_WERROR=ON -DORVANTA_TESTS=ON "$@"
cmake --build "$build"
# Twice as many tests at once as there are cores: many of them spend their
# time waiting on a deadline or a server. ORVANTA_TEST_JOBS sets another
# number (CI runs the sanitized build's slower tests one per core).
ctest --test-dir "$build" --output-on-failure -j "${ORVANTA_TEST_JOBS:-$((2 * $(nproc)))}"
