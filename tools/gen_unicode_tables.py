#!/usr/bin/env python3
"""Writes src/text/unicode_tables.cpp from the Unicode Character Database.

Usage: python3 tools/gen_unicode_tables.py [--ucd DIR] [--out FILE]

DIR defaults to /usr/share/unicode (Debian package unicode-data); FILE to
src/text/unicode_tables.cpp next to this script. The generated source is
committed, so building needs no Unicode package; rerun this script only to
move to another Unicode version.

Tables written:
- printable ranges above U+007F (categories L, M, N, P, S), split into a
  16-bit table for the BMP and a 32-bit table for the planes above;
- fold-key ranges: for every character whose simple case-folding set
  (CaseFolding.txt statuses C and S) has a smaller member, the distance to
  that smallest member, as (first, last, delta, stride) runs.
Lookups run an ASCII fast path and then a binary search (text/unicode.cpp);
this script checks the emitted tables against the data for every code point.
"""

import argparse
import os
import re
import sys

MAX_RUNE = 0x10FFFF
PRINTABLE_CATEGORIES = ("L", "M", "N", "P", "S")


def read_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.match(r"#\s*\w+-(\d+\.\d+\.\d+)\.txt", first)
    if not m:
        sys.exit(f"{path}: no version in the first line: {first!r}")
    return m.group(1)


def read_categories(path):
    """General category of every assigned code point, ranges expanded."""
    cats = {}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 3:
                continue
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                if first is None:
                    sys.exit(f"{path}: range end without start at {cp:04X}")
                for c in range(first, cp + 1):
                    cats[c] = cat
                first = None
                continue
            cats[cp] = cat
    return cats


def read_simple_folding(path):
    """cp -> folded cp for statuses C and S."""
    fold = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, status, mapping = [x.strip() for x in line.split(";")[:3]]
            if status in ("C", "S"):
                fold[int(code, 16)] = int(mapping, 16)
    return fold


def fold_keys(fold):
    """cp -> smallest member of its folding set, only where that differs from cp."""
    sets = {}
    for cp, target in fold.items():
        sets.setdefault(target, {target}).add(cp)
    keys = {}
    for members in sets.values():
        smallest = min(members)
        for cp in members:
            if cp != smallest:
                keys[cp] = smallest
    return keys


def ranges_of(predicate_set):
    """Sorted (lo, hi) runs of the code points in the set."""
    runs = []
    for cp in sorted(predicate_set):
        if runs and runs[-1][1] == cp - 1:
            runs[-1][1] = cp
        else:
            runs.append([cp, cp])
    return [tuple(r) for r in runs]


def fold_ranges(keys):
    """(lo, hi, delta, stride) runs; a stride-2 run never skips a mapped code point."""
    items = sorted((cp, key - cp) for cp, key in keys.items())
    runs = []
    i = 0
    while i < len(items):
        lo, delta = items[i]
        j = i
        while j + 1 < len(items) and items[j + 1] == (items[j][0] + 1, delta):
            j += 1
        stride = 1
        if j == i:
            while (j + 1 < len(items) and items[j + 1] == (items[j][0] + 2, delta)
                   and items[j][0] + 1 not in keys):
                j += 1
            stride = 2 if j > i else 1
        runs.append((lo, items[j][0], delta, stride))
        i = j + 1
    return runs


def check(printable, printable_runs, keys, fold_runs):
    """Checks that the ASCII fast paths and the emitted runs reproduce the data."""
    lookup = {}
    for lo, hi, delta, stride in fold_runs:
        for cp in range(lo, hi + 1, stride):
            assert cp not in lookup, f"overlapping fold runs at {cp:04X}"
            lookup[cp] = cp + delta
    for cp in range(0x80):
        expect_key = cp - 32 if ord("a") <= cp <= ord("z") else cp
        assert keys.get(cp, cp) == expect_key, f"ASCII fold fast path wrong at {cp:02X}"
        assert (cp in printable) == (0x20 <= cp <= 0x7E), f"ASCII printable wrong at {cp:02X}"
    assert lookup == {cp: k for cp, k in keys.items() if cp >= 0x80}
    flat = set()
    for lo, hi in printable_runs:
        flat.update(range(lo, hi + 1))
    assert flat == {cp for cp in printable if cp >= 0x80}
    assert all(hi <= 0xFFFF or lo > 0xFFFF for lo, hi in printable_runs)


def emit(out, version, printable_runs, fold_runs):
    bmp = [r for r in printable_runs if r[1] <= 0xFFFF]
    astral = [r for r in printable_runs if r[0] > 0xFFFF]
    w = out.write
    w("// Generated by tools/gen_unicode_tables.py from the Unicode Character Database\n")
    w(f"// {version} (UnicodeData.txt, CaseFolding.txt). Do not edit by hand; to regenerate:\n")
    w("//   python3 tools/gen_unicode_tables.py --ucd /usr/share/unicode --out src/text/unicode_tables.cpp\n")
    w("// (Debian package unicode-data installs the files under /usr/share/unicode).\n\n")
    w('#include "text/unicode_tables.hpp"\n\n#include "text/unicode.hpp"\n\n')
    w("namespace text {\n\n")
    w(f'const char* const kUnicodeVersion = "{version}";\n\n')
    w("namespace {\n\n")
    w("// clang-format off\n")
    write_table(w, "range16", "kPrintableBmpData", [f"{{0x{lo:04x}, 0x{hi:04x}}}" for lo, hi in bmp], 6)
    write_table(w, "range32", "kPrintableAstralData",
                [f"{{0x{lo:05x}, 0x{hi:05x}}}" for lo, hi in astral], 5)
    write_table(w, "foldRange", "kFoldData",
                [f"{{0x{lo:05x}, 0x{hi:05x}, {d}, {s}}}" for lo, hi, d, s in fold_runs], 4)
    w("// clang-format on\n\n}  // namespace\n\n")
    w("const std::span<const range16> kPrintableBmp(kPrintableBmpData);\n")
    w("const std::span<const range32> kPrintableAstral(kPrintableAstralData);\n")
    w("const std::span<const foldRange> kFold(kFoldData);\n\n")
    w("}  // namespace text\n")


def write_table(w, type_name, name, cells, per_line):
    w(f"// {len(cells)} entries.\n")
    w(f"constexpr {type_name} {name}[] = {{\n")
    for i in range(0, len(cells), per_line):
        w("    " + ", ".join(cells[i:i + per_line]) + ",\n")
    w("};\n\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default="/usr/share/unicode",
                        help="directory holding UnicodeData.txt and CaseFolding.txt")
    parser.add_argument("--out", default=os.path.normpath(os.path.join(here, "..", "src", "text", "unicode_tables.cpp")),
                        help="source file to write")
    args = parser.parse_args()

    version = read_version(os.path.join(args.ucd, "CaseFolding.txt"))
    age = os.path.join(args.ucd, "DerivedAge.txt")
    if os.path.exists(age) and read_version(age) != version:
        sys.exit(f"version mismatch: CaseFolding.txt {version}, DerivedAge.txt {read_version(age)}")
    cats = read_categories(os.path.join(args.ucd, "UnicodeData.txt"))
    printable = {cp for cp, cat in cats.items() if cat[0] in PRINTABLE_CATEGORIES}
    printable.add(0x20)
    keys = fold_keys(read_simple_folding(os.path.join(args.ucd, "CaseFolding.txt")))

    printable_runs = ranges_of(cp for cp in printable if cp >= 0x80)
    fold_runs = fold_ranges({cp: k for cp, k in keys.items() if cp >= 0x80})
    check(printable, printable_runs, keys, fold_runs)
    with open(args.out, "w", encoding="utf-8") as out:
        emit(out, version, printable_runs, fold_runs)
    print(f"{args.out}: Unicode {version}, {len(printable_runs)} printable ranges, "
          f"{len(fold_runs)} fold ranges", file=sys.stderr)


if __name__ == "__main__":
    main()
