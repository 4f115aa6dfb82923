# Sourced by the wine benchmarks: one wine prefix (build-windows/wine unless
# WINEPREFIX names another), made on first use, and one wineserver kept
# running for the whole bench, as scripts/test-windows.sh does; it is
# stopped, and the scratch directory $work removed, when the bench exits.
# Needs $wine, $wineserver and $work set by the caller.
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine} WINEDEBUG=-all LC_ALL=C.UTF-8
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot -u
  "$wineserver" -w
fi
"$wineserver" -f -p &
server=$!
trap '"$wineserver" -k 2>/dev/null || kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
kill -0 "$server" 2>/dev/null || { echo "bench: wineserver did not start (another one for $WINEPREFIX?)" >&2; exit 1; }
