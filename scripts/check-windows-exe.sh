#!/usr/bin/env bash
# Checks Windows executables with objdump:
#  - every DLL they import, at start-up or late (delay-load imports, found by
#    scripts/delay-imports.py), is one of Windows' own (no libstdc++, libgcc,
#    winpthread or zlib DLL that a Windows machine would not have);
#  - no aligned 32-byte move (vmovdqa / vmovaps on a ymm register) addresses
#    the stack through rsp or rbp: Windows keeps the stack 16-byte aligned
#    only, and mingw's GCC cannot realign it for spilled AVX2 registers, so
#    such a move would fault at random.
# Usage: scripts/check-windows-exe.sh FILE.exe...
set -euo pipefail
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
system_dlls='^(kernel32|msvcrt|normaliz|ws2_32|secur32|crypt32|advapi32|bcrypt|ntdll|user32)\.dll$'
here=$(dirname "$0")
status=0
imports() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
  python3 "$here/delay-imports.py" "$1"
}
for exe in "$@"; do
  while read -r dll; do
    if ! printf '%s\n' "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system_dlls"; then
      echo "check-windows-exe: $exe imports $dll, which is not a system DLL" >&2
      status=1
    fi
  done < <(imports "$exe")
  aligned=$("$objdump" -d --no-show-raw-insn "$exe" |
    grep -E 'vmov(dqa|aps|apd)(32|64)?[[:space:]]' |
    grep -E '%ymm|%zmm' | grep -E '\(%r[sb]p' || true)
  if [ -n "$aligned" ]; then
    echo "check-windows-exe: $exe moves 32-byte registers to or from the stack with aligned moves:" >&2
    printf '%s\n' "$aligned" | head -20 >&2
    status=1
  fi
  echo "check-windows-exe: $exe: imports $("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')" \
    "late: $(python3 "$here/delay-imports.py" "$exe" | tr '\n' ' ')"
done
exit "$status"
