#!/usr/bin/env bash
# Every figure of docs/performance.md beside its floor, in one run: start-up
# against /bin/true, the http and https publish against the floor client,
# the 100 MB dry runs (a) and (b) against the read+memchr process, env-file
# loading, and the Windows program under wine against an empty .exe (and an
# env file there against the system's own calls, bench/wine_env_floor.c). Prints
# the machine's load average before each part, since the figures move with
# it. With ORVANTA_BEFORE_BIN (and ORVANTA_BEFORE_EXE for wine), an earlier
# build runs too: in the same turns where the script allows it, else right
# after (not for env files: an earlier, quadratic loader would take hours);
# ORVANTA_BEFORE_RELEASE_BIN is its Release build, for the 100 MB dry runs
# (json_bench.py times a Release build).
# Usage: bench/all.sh [build-dir] [windows-build-dir]   (defaults: build, build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
windows=${2:-build-windows}
bin=$build/bin/orvanta-trigger
before=${ORVANTA_BEFORE_BIN:-}
before_exe=${ORVANTA_BEFORE_EXE:-}
before_release=${ORVANTA_BEFORE_RELEASE_BIN:-$before}
[[ -x $bin ]] || { echo "no binary at $bin; build first" >&2; exit 1; }

part() {
  echo
  echo "== $1   (load average: $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%H:%M:%S) UTC)"
}

# One dry run with an env file of `keys` distinct keys under wine, and the
# system's floor for as many names: one run each, they take seconds.
wine_env_file() {
  local exe=$1 keys=$2 work
  work=$(mktemp -d)
  python3 -c "import sys; open(sys.argv[1], 'w').write(''.join(f'KEY_{i}=value_{i}\\n' for i in range(int(sys.argv[2]))))" \
    "$work/keys.env" "$keys"
  x86_64-w64-mingw32-gcc -O2 -o "$work/floor.exe" bench/wine_env_floor.c
  export WINEPREFIX=${WINEPREFIX:-$PWD/$windows/wine} WINEDEBUG=-all LC_ALL=C.UTF-8
  # The floor first: it also starts wine's server, which the timed run must not pay.
  /usr/lib/wine/wine64 "$work/floor.exe" "$keys" | sed 's/^/  floor: /'
  local start end
  start=$(date +%s%N)
  /usr/lib/wine/wine64 "$exe" --env "Z:$(realpath "$work/keys.env" | tr / '\\')" publish --dry-run \
    --manifest "Z:$(realpath examples/orvanta-trigger.json | tr / '\\')" >/dev/null
  end=$(date +%s%N)
  echo "  orvanta-trigger.exe --env, one run with wine's start (about 40 ms): $(( (end - start) / 1000000 )) ms"
  rm -rf "$work"
}

part "start-up: bench/startup.sh $bin 300"
bench/startup.sh "$bin" 300
[[ -z $before ]] || { part "start-up, earlier build"; bench/startup.sh "$before" 300; }

part "http publish: bench/publish_roundtrip.sh 200"
ORVANTA_TRIGGER_BIN=$bin bench/publish_roundtrip.sh 200
[[ -z $before ]] || { part "http publish, earlier build"; ORVANTA_TRIGGER_BIN=$before bench/publish_roundtrip.sh 200; }

part "https publish: bench/https_roundtrip.sh $bin 60"
bench/https_roundtrip.sh "$bin" 60
[[ -z $before ]] || { part "https publish, earlier build"; bench/https_roundtrip.sh "$before" 60; }

part "100 MB dry runs: bench/json_bench.py --cases a,b --rounds 7"
python3 bench/json_bench.py --build "$build-release" --cases a,b --rounds 7 ${before_release:+--compare "$before_release"}

part "env files: bench/envfile_load.sh $bin"
bench/envfile_load.sh "$bin"

if [[ -f $windows/dist/orvanta-trigger.exe ]]; then
  part "Windows under wine: bench/wine_startup.sh 15"
  ORVANTA_TRIGGER_EXE=$windows/dist/orvanta-trigger.exe ORVANTA_TRIGGER_EXE_BEFORE=$before_exe \
    WINEPREFIX=${WINEPREFIX:-$PWD/$windows/wine} bench/wine_startup.sh 15
  part "Windows env file under wine, 10,000 keys, beside the system's own calls (bench/wine_env_floor.c)"
  wine_env_file "$windows/dist/orvanta-trigger.exe" 10000
else
  part "Windows under wine: skipped, no $windows/dist/orvanta-trigger.exe"
fi
