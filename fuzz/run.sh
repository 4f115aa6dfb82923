#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time on its seed
# corpus (fuzz/corpus/<target>) and dictionary (fuzz/<target>.dict). Needs
# clang 16 (Debian packages clang-16 and libclang-rt-16-dev; CXX_FUZZ names
# another). Every target runs even when an earlier one fails; the script
# fails when any did, and keeps the failing input under <build-dir>/fuzz-artifacts.
# Usage: fuzz/run.sh [seconds-per-target] [build-dir] [target...]
#        (defaults: 30, build-fuzz, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzz}
shift $(($# < 2 ? $# : 2))
all=(json url options envfile gzip proxy hpack h2 http1)
targets=("${@:-${all[@]}}")
# Inputs longer than these add little but time.
declare -A maxLen=([json]=4096 [url]=512 [options]=256 [envfile]=1024 [gzip]=8192 [proxy]=512 [hpack]=4096 [h2]=8192 [http1]=8192)
# Options of one target: the HTTP/1.1 reader must keep its memory near the
# 10 MiB head limit whatever the server sends.
declare -A options=([http1]=-malloc_limit_mb=64)

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++-16}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_FUZZ=ON -DORVANTA_SANITIZE=ON -DORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/%/-fuzz}"

if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]] && symbolizer=$(command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi
# New inputs go to a scratch directory; the committed corpora stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
for target in "${targets[@]}"; do
  flags=()
  [[ -f fuzz/$target.dict ]] && flags=(-dict="fuzz/$target.dict")
  [[ -n ${options[$target]:-} ]] && flags+=("${options[$target]}")
  mkdir -p "$work/$target"
  status=0
  "$build/bin/$target-fuzz" -max_total_time="$seconds" -max_len="${maxLen[$target]:-4096}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "${flags[@]}" \
    "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1 || status=$?
  stat() { sed -n "s/^stat::$1: *//p" "$work/$target.log"; }
  if [[ $status -ne 0 ]]; then
    failed+=("$target")
    tail -n 60 "$work/$target.log" >&2
    echo "$target: FAILED (status $status); input kept under $artifacts" >&2
  else
    echo "$target: $(stat number_of_executed_units) executions, $(stat average_exec_per_sec)/s," \
      "$(stat new_units_added) new inputs, peak $(stat peak_rss_mb) MB"
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
