#!/usr/bin/env bash
# Fails when a comment or a document names a file that is not there: every
# path of the form <dir>/<file>.<ext> in the comments of src/, tests/, fuzz/,
# scripts/, bench/, cmake/ and .ci/, and anywhere in the top-level *.md and
# docs/*.md, must exist from the repository's root or from src/ (the root of
# the includes). Paths of the running system (/etc/..., ~/...), URLs, globs
# (*_posix.cpp) and paths with placeholders (<dir>/x.json) are not checked;
# the few paths that name files in other projects or on a user's machine are
# listed below with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PYTHON'
import pathlib, re, subprocess, sys

# Paths that are not this repository's, each with why it is named.
IGNORED = {
    # The workflow file of a user's repository that the CI recipe shows.
    ".github/workflows/orvanta-trigger.yml",
}
# Paths that a build or an installation makes, not the repository: the
# build trees and dist/ of the scripts, and the installed tree under its
# prefix (cmake/Packaging.cmake lists it).
MADE = re.compile(r"^(\./)?(build[^/]*|dist)/|^share/(man|doc|bash-completion|zsh|orvanta-trigger)/")

# <dir>/<file>.<ext>: at least one directory, a file name and an extension that
# begins with a letter; not right after a character that would make it part
# of a longer path, a URL or a placeholder.
PATH = re.compile(r"(?<![\w./:~$@<>{}*%\\-])((?:[A-Za-z0-9_.-]+/)+[A-Za-z_][A-Za-z0-9_.-]*\.[A-Za-z][A-Za-z0-9]*)(?![\w/*<>{}-])")
COMMENT = {  # where a comment starts, by file kind
    ".cpp": "//", ".hpp": "//", ".in": "//",
    ".sh": "#", ".py": "#", ".cmake": "#", ".txt": "#", "": "#",
}

def cpp_comment(line: str) -> int:
    """Where a // comment starts on a C++ line, outside string and character literals; -1 for none."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif line.startswith("//", i):
            return i
        i += 1
    return -1

def comment_text(path: str, text: str) -> str:
    if path.endswith(".md"):
        return text
    suffix = pathlib.PurePath(path).suffix
    marker = COMMENT.get(suffix)
    if marker is None:
        return ""
    lines = []
    for line in text.splitlines():
        at = cpp_comment(line) if marker == "//" else line.find(marker)
        # A '#' of a shell or Python line counts only as a comment's start.
        if at >= 0 and (marker == "//" or at == 0 or line[at - 1] in " \t"):
            lines.append(line[at + len(marker):])
        else:
            lines.append("")
    return "\n".join(lines)

files = subprocess.run(["git", "ls-files", "src", "tests", "fuzz", "scripts", "bench", "cmake", ".ci",
                        "*.md", "docs/*.md", "CMakeLists.txt"],
                       check=True, capture_output=True, text=True).stdout.split()
files = [f for f in files if not f.startswith("tests/e2e/data/") and pathlib.Path(f).is_file()
         and (not f.endswith(".md") or f.count("/") == 0 or re.fullmatch(r"docs/[^/]+\.md", f))]
missing = []
for f in files:
    try:
        text = pathlib.Path(f).read_text(encoding="utf-8")
    except UnicodeDecodeError:
        continue
    for number, line in enumerate(comment_text(f, text).splitlines(), 1):
        for match in PATH.finditer(line):
            named = match.group(1).rstrip(".")
            if named in IGNORED or MADE.search(named):
                continue
            if pathlib.Path(named).exists() or pathlib.Path("src", named).exists():
                continue
            missing.append(f"{f}:{number}: {named}")
for m in missing:
    print(m)
if missing:
    sys.stdout.flush()
    print(f"{len(missing)} path(s) named in comments or documents do not exist", file=sys.stderr)
    sys.exit(1)
PYTHON
