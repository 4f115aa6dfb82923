#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time on its seed
# corpus (fuzz/corpus/<target>) and dictionary (fuzz/<target>.dict). Needs
# clang 16 (Debian packages clang-16 and libclang-rt-16-dev; CXX_FUZZ names
# another). Every target runs even when an earlier one fails; the script
# fails when any did, and keeps the failing input under <build-dir>/fuzz-artifacts.
# Two targets run at a time, one per core of a small CI machine.
# A build directory already configured for fuzzing (as .ci/run's sanitizer
# tree is) is used as it is; any other is configured here.
# Usage: fuzz/run.sh [seconds-per-target] [build-dir] [target...]
#        (defaults: 30, build-fuzz, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzz}
shift $(($# < 2 ? $# : 2))
all=(json url options envfile gzip coding proxy hpack h2 http1 socks5 certificate tls_flight)
targets=("${@:-${all[@]}}")
# Inputs longer than these add little but time.
declare -A maxLen=([json]=4096 [url]=512 [options]=256 [envfile]=1024 [gzip]=8192 [coding]=8192 [proxy]=512 [hpack]=4096 [h2]=8192 [http1]=8192 [socks5]=1024 [certificate]=4096 [tls_flight]=4096)
# Options of one target: the HTTP/1.1 reader must keep its memory near the
# 10 MiB head limit whatever the server sends.
declare -A options=([http1]=-malloc_limit_mb=64)

if ! grep -qx 'ORVANTA_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++-16}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVANTA_FUZZ=ON -DORVANTA_SANITIZE=ON -DORVANTA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]/%/-fuzz}"

if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]] && symbolizer=$(command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi
# New inputs go to a scratch directory; the committed corpora stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
# Runs one target; its output goes to $work/<target>.log.
fuzz() {
  local target=$1 flags=()
  [[ -f fuzz/$target.dict ]] && flags=(-dict="fuzz/$target.dict")
  [[ -n ${options[$target]:-} ]] && flags+=("${options[$target]}")
  mkdir -p "$work/$target"
  "$build/bin/$target-fuzz" -max_total_time="$seconds" -max_len="${maxLen[$target]:-4096}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "${flags[@]}" \
    "$work/$target" "fuzz/corpus/$target" >"$work/$target.log" 2>&1
}
# What one finished target did, from its log and exit status.
summarise() {
  local target=$1 status=$2
  stat() { sed -n "s/^stat::$1: *//p" "$work/$target.log"; }
  if [[ $status -ne 0 ]]; then
    failed+=("$target")
    tail -n 60 "$work/$target.log" >&2
    echo "$target: FAILED (status $status); input kept under $artifacts" >&2
  else
    echo "$target: $(stat number_of_executed_units) executions, $(stat average_exec_per_sec)/s," \
      "$(stat new_units_added) new inputs, peak $(stat peak_rss_mb) MB"
  fi
}
failed=()
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pair=("${targets[@]:i:2}")
  pids=()
  for target in "${pair[@]}"; do
    fuzz "$target" &
    pids+=($!)
  done
  for j in "${!pair[@]}"; do
    status=0
    wait "${pids[$j]}" || status=$?
    summarise "${pair[$j]}" "$status"
  done
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
