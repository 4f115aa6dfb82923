#!/usr/bin/env bash
# Builds the Debian package with CPack, checks it with lintian (errors fail),
# checks that its Depends cover every library the program loads, installs it
# with dpkg, runs the installed program from /usr/bin, and removes it again.
# When orvanta-trigger is already installed on this machine, that copy is left
# as it is: the built package is run from its unpacked files instead.
# Usage: scripts/package.sh [build-dir]   (default: build; configured if needed)
# Needs root or sudo for dpkg -i / dpkg -r.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "package: need root or sudo to install the package" >&2
  exit 1
fi

scripts/install-deps.sh --packaging
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DORVANTA_WERROR=ON
cmake --build "$build"
rm -f "$build"/orvanta-trigger_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/orvanta-trigger_${version}_$arch.deb"
[ -f "$deb" ] || { echo "package: $deb was not made" >&2; exit 1; }
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends Recommends
# Without a CA bundle every https publish fails: the package recommends one.
dpkg-deb --field "$deb" Recommends | tr ',' '\n' | grep -qx ' *ca-certificates' ||
  { echo "package: Recommends lacks ca-certificates (cmake/Packaging.cmake)" >&2; exit 1; }

# lintian: any error fails; the tags left are explained in docs/packaging.md.
lintian_status=0
lintian_out=$(lintian --display-info --fail-on error "$deb" 2>&1) || lintian_status=$?
printf '%s\n' "$lintian_out" | grep -v '^running with root privileges' || true
if [ "$lintian_status" -ne 0 ] || printf '%s\n' "$lintian_out" | grep -q '^E: '; then
  echo "package: lintian failed or reports errors (status $lintian_status)" >&2
  exit 1
fi

# Depends must name the package of every library the program loads: those
# it is linked with (NEEDED) and those it opens by soname at run time.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
program="$unpacked/usr/bin/orvanta-trigger"
depends=$(dpkg-deb --field "$deb" Depends)
sonames=$({
  objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'
  strings -a "$program" | grep -xE 'lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+' || true
} | sort -u)
for soname in $sonames; do
  owner=$(dpkg -S "*/$soname" 2>/dev/null | grep "^[^:]*:$arch: " | head -n 1 | cut -d: -f1)
  if [ -z "$owner" ]; then
    echo "package: no installed package provides $soname" >&2
    exit 1
  fi
  if ! printf '%s\n' "$depends" | tr ',' '\n' | grep -qE "^ *$owner( |$)"; then
    echo "package: the program loads $soname but Depends lacks $owner (cmake/Packaging.cmake)" >&2
    exit 1
  fi
  echo "package: $soname -> $owner: in Depends"
done

# And no lower bound below what the linked libraries' symbols need.
mkdir "$unpacked/debian"
printf 'Source: orvanta-trigger\n\nPackage: orvanta-trigger\nArchitecture: any\n' >"$unpacked/debian/control"
needed=$(cd "$unpacked" && dpkg-shlibdeps -O --warnings=0 usr/bin/orvanta-trigger | sed -n 's/^shlibs:Depends=//p')
while read -r pkg version; do
  [ -n "$pkg" ] || continue
  ours=$(printf '%s\n' "$depends" | tr ',' '\n' | sed -n "s/^ *$pkg (>= \(.*\))\$/\1/p")
  if [ -z "$ours" ] || ! dpkg --compare-versions "$ours" ge "$version"; then
    echo "package: the program needs $pkg (>= $version); Depends has ${ours:-no bound} (cmake/Packaging.cmake)" >&2
    exit 1
  fi
done < <(printf '%s\n' "$needed" | tr ',' '\n' | sed -n 's/^ *\([^ ]*\) (>= \(.*\))$/\1 \2/p')
echo "package: Depends covers the linked libraries' versions ($needed)"

# Install, run the installed program as a user would, remove; or, when the
# user has a copy installed, run the unpacked one and leave theirs alone.
work=$(mktemp -d)
trap 'rm -rf "$unpacked" "$work"' EXIT
run_checks() {  # $1: the root the package's files are under ("" for /)
  local root=$1 program=$1/usr/bin/orvanta-trigger manifest=$1/usr/share/orvanta-trigger/orvanta-trigger.json
  (cd "$work" && env -i PATH=/usr/bin:/bin "$program" --help) 2>"$work/usage"
  head -n 1 "$work/usage" | grep -qx 'Usage: orvanta-trigger \[global flags\] publish \[publish flags\]'
  (cd "$work" && env -i PATH=/usr/bin:/bin "$program" publish --dry-run --manifest "$manifest") >"$work/dry-run"
  {
    printf 'Dry run. Request not sent.\nprofile: default\nmanifest: %s\n' "$manifest"
    cat <<'EOF'
endpoint: http://localhost/api/v1/triggers
payload:
{
  "service_name": "mail-incoming",
  "methods_of_invocation": [
    "webhook",
    "polling"
  ]
}
EOF
  } >"$work/expected"
  cmp "$work/expected" "$work/dry-run"
  test -f "$root/usr/share/man/man1/orvanta-trigger.1.gz"
  test -f "$root/usr/share/bash-completion/completions/orvanta-trigger"
  test -f "$root/usr/share/doc/orvanta-trigger/copyright"
}

if installed=$(dpkg-query -W -f='${Status} ${Version}' orvanta-trigger 2>/dev/null) &&
   [[ $installed == "install ok installed "* ]]; then
  echo "package: orvanta-trigger ${installed##* } is installed on this machine; leaving it as it is:" \
       "the built package is run from its unpacked files, not installed"
  run_checks "$unpacked"
  echo "package: built, checked and ran $deb (unpacked)"
  exit 0
fi

"${as_root[@]}" dpkg -i "$deb"
trap '"${as_root[@]}" dpkg -r orvanta-trigger >/dev/null || true; rm -rf "$unpacked" "$work"' EXIT
[ "$(command -v orvanta-trigger)" = /usr/bin/orvanta-trigger ]
run_checks ""

"${as_root[@]}" dpkg -r orvanta-trigger
trap 'rm -rf "$unpacked" "$work"' EXIT
if [ -e /usr/bin/orvanta-trigger ] || dpkg-query -W -f='${Status}' orvanta-trigger 2>/dev/null | grep -q "install ok installed"; then
  echo "package: orvanta-trigger is still installed after dpkg -r" >&2
  exit 1
fi
echo "package: built, checked, installed, ran and removed $deb"
