#!/usr/bin/env bash
# Cross-builds orvanta-trigger.exe (scripts/build-windows.sh), checks what it
# imports and its AVX2 code (scripts/check-windows-exe.sh), and runs the unit
# tests and the end-to-end tests that apply to Windows under wine.
# Usage: scripts/test-windows.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
scripts/build-windows.sh "$build"
scripts/check-windows-exe.sh "$build"/bin/orvanta-trigger.exe "$build"/bin/unit-tests.exe "$build"/dist/orvanta-trigger.exe

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# One wine prefix per build tree; wine needs a UTF-8 locale, or it cuts every
# byte above 0x7F to 7 bits.
export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -u
  "$wineserver" -w  # the server wineboot started ends before ours begins
fi

# One persistent server for the whole run (each start of a program then costs
# a tenth of the time), in the foreground so that $! is the server itself,
# stopped by that process id at the end; the helper processes wine started
# for the prefix end with it.
"$wineserver" -f -p &
server=$!
stop_server() {
  # -k asks this prefix's server to end the processes it serves (wine's own
  # services too) and then itself; the kill by id is the fallback.
  "$wineserver" -k 2>/dev/null || kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
sleep 1
if ! kill -0 "$server" 2>/dev/null; then
  echo "test-windows: wineserver did not start (another one running for $WINEPREFIX?)" >&2
  exit 1
fi
# The first program in a new session starts wine's own services, which
# inherit its standard handles and outlive it: started here with /dev/null,
# they hold no test's pipe open.
"$wine" "$build/bin/orvanta-launch.exe" </dev/null >/dev/null 2>&1 || true

# A test that fails is run once more before it counts: under wine a run
# now and then loses what the program wrote (an empty standard error with
# the right status, or a launcher that cannot start it). Every first failure
# stays in the log.
ctest --test-dir "$build" --output-on-failure -j 2 --repeat until-pass:2
