#!/usr/bin/env bash
# Builds the JSON fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time. Needs clang 16
# (Debian packages clang-16 and libclang-rt-16-dev; CXX_FUZZ names another).
# Usage: fuzz/run.sh [seconds] [build-dir]   (defaults: 60, build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++-16}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_FUZZ=ON -DORVANTA_SANITIZE=ON -DORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target json-fuzz
# New inputs go to a scratch directory; the committed corpus stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/json-fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
  -dict=fuzz/json.dict "$work" fuzz/corpus
