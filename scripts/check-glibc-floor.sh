#!/usr/bin/env bash
# Checks that a Linux program asks for no glibc symbol version above the
# floor (GLIBC_2.34 by default: Ubuntu 22.04 has 2.35, RHEL 9 has 2.34), and
# that it needs no shared library beyond the C library, so that
# the same binary starts there. Prints the highest version it asks for.
# Usage: scripts/check-glibc-floor.sh [program] [floor]
#        (defaults: build/bin/orvanta-trigger, 2.34)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/bin/orvanta-trigger}
floor=${2:-2.34}
[ -f "$program" ] || { echo "glibc-floor: no program at $program; build first" >&2; exit 1; }

# objdump -T lists every dynamic symbol with the version it is bound to.
versions=$(objdump -T "$program" | grep -oE '\(GLIBC_[0-9]+(\.[0-9]+)+\)' | tr -d '()' | sort -u -V)
highest=$(printf '%s\n' "$versions" | tail -n 1)
above=$(printf '%s\n' "$versions" | sed 's/^GLIBC_//' |
  while read -r v; do
    [ "$(printf '%s\n%s\n' "$v" "$floor" | sort -V | tail -n 1)" = "$floor" ] || echo "GLIBC_$v"
  done)
if [ -n "$above" ]; then
  echo "glibc-floor: $program asks for a glibc above $floor:" >&2
  for v in $above; do
    objdump -T "$program" | grep -F "($v)" | awk '{ print "  " $NF " (" v ")" }' v="$v" >&2
  done
  exit 1
fi
needed=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }' | sort)
unexpected=$(printf '%s\n' "$needed" | grep -vxE 'libc\.so\.6|ld-linux-x86-64\.so\.2' || true)
if [ -n "$unexpected" ]; then
  echo "glibc-floor: $program is linked with more than the C library: $unexpected" >&2
  exit 1
fi
echo "glibc-floor: $program: highest glibc version $highest (floor GLIBC_$floor); needs $(echo $needed)"
