#!/usr/bin/env bash
# Runs clang-tidy over src/ with the checks in .clang-tidy; fails on any finding.
# Needs a configured build directory (compile_commands.json) and clang-tidy 16.
# Usage: scripts/tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# clang 16 accepts C++23 as c++2b and announces an older concepts level than
# it implements, which would hide std::expected in libstdc++ 12.
run-clang-tidy-16 -p "$build" -quiet -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts \
  -extra-arg=-D__cpp_concepts=202002L "$PWD/src/"
