#!/usr/bin/env bash
# Runs that send nothing, the Windows program under wine beside the Linux
# program: `--help`, `publish --dry-run` of the example manifest and of a
# 100 MB manifest of short methods (the shape of (a) in bench/json_bench.py).
# Each case also runs programs that do nothing: /bin/true, an empty .exe
# built here with mingw-w64 (wine's own process start), and one that only
# loads the system DLLs the program imports (Winsock, SSPI, CryptoAPI,
# Normaliz). The commands of a case run in turns, round by round. Prints
# the median, minimum and maximum wall time of each and the ratios of medians.
# Wine's figures are wine's: every run includes wine's process start, and its
# file and console layers are not Windows'. One wineserver is kept running
# for the whole bench, as scripts/test-windows.sh does.
# Usage: bench/wine_runs.sh [runs]   (default 11; at least 5)
#        ORVANTA_TRIGGER_BIN  the Linux program (default build/bin/orvanta-trigger)
#        ORVANTA_TRIGGER_EXE  the Windows program (default build-windows/dist/orvanta-trigger.exe)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
bin=${ORVANTA_TRIGGER_BIN:-build/bin/orvanta-trigger}
exe=${ORVANTA_TRIGGER_EXE:-build-windows/dist/orvanta-trigger.exe}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[[ -x $bin ]] || { echo "bench: no binary at $bin; build first" >&2; exit 1; }
[[ -f $exe ]] || { echo "bench: no $exe; run scripts/build-windows.sh first" >&2; exit 1; }
[[ -x $wine ]] || { echo "bench: wine is needed (scripts/install-deps.sh --windows)" >&2; exit 1; }
(( runs >= 5 )) || { echo "bench: use at least 5 runs" >&2; exit 1; }

work=$(mktemp -d)
source bench/wine_server.sh
# The first program of a session starts wine's own services; not timed.
"$wine" "$exe" --help </dev/null >/dev/null 2>&1 || true

x86_64-w64-mingw32-gcc -O2 -o "$work/empty.exe" -x c - <<<'int main(void) { return 0; }'
# Each import is referenced where it never runs, so that the loader maps its DLL.
x86_64-w64-mingw32-gcc -O2 -o "$work/dlls.exe" -x c - -lws2_32 -lsecur32 -lcrypt32 -lnormaliz <<'C'
#include <winsock2.h>
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>
int main(int argc, char **argv) {
  (void)argv;
  if (argc > 99) return WSAStartup(0, 0) + (InitSecurityInterfaceW() != 0) + CertCloseStore(0, 0) +
                        IdnToAscii(0, 0, 0, 0, 0);
  return 0;
}
C

python3 - "$bin" "$exe" "$wine" "$work" "$runs" <<'PY'
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.getcwd(), "bench"))
from json_bench import write_short_strings  # noqa: E402

binary, exe, wine, work, runs = (*map(os.path.abspath, sys.argv[1:5]), int(sys.argv[5]))
small = os.path.abspath("examples/orvanta-trigger.json")
large = os.path.join(work, "large.json")
write_short_strings(large, 100_000_000)
env = {name: os.environ[name] for name in ("PATH", "HOME", "USER", "WINEPREFIX", "WINEDEBUG", "LC_ALL")
       if name in os.environ}
devnull = os.open(os.devnull, os.O_WRONLY)


def z(path):
    """A Unix path as wine shows it on its Z: drive."""
    return "Z:" + path.replace("/", "\\")


def timed(argv):
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)}: exit status {os.waitstatus_to_exitcode(status)}")
    return elapsed


cases = [
    ("--help", ["--help"]),
    ("publish --dry-run, example manifest", ["publish", "--dry-run", "--manifest", small]),
    ("publish --dry-run, 100 MB manifest", ["publish", "--dry-run", "--manifest", large]),
]
print(f"runs that send nothing, {runs} runs each in turns; Linux program and Windows program under wine")
for label, args in cases:
    wine_args = [z(a) if a.startswith("/") else a for a in args]
    commands = {
        "linux": [binary, *args],
        "/bin/true": ["/bin/true"],
        "wine .exe": [wine, exe, *wine_args],
        "wine empty.exe": [wine, os.path.join(work, "empty.exe")],
        "wine dlls.exe": [wine, os.path.join(work, "dlls.exe")],
    }
    times = {name: [] for name in commands}
    for round_ in range(2 + runs):  # two rounds untimed
        for name, argv in commands.items():
            elapsed = timed(argv)
            if round_ >= 2:
                times[name].append(elapsed)
    print(f"{label}:")
    for name, values in times.items():
        print(f"  {name:15} median {statistics.median(values) * 1e3:8.2f} ms   "
              f"min {min(values) * 1e3:8.2f} ms   max {max(values) * 1e3:8.2f} ms")
    med = {name: statistics.median(values) for name, values in times.items()}
    print(f"  ratios of medians: linux / /bin/true {med['linux'] / med['/bin/true']:.2f}, "
          f"wine .exe / wine empty.exe {med['wine .exe'] / med['wine empty.exe']:.2f}, "
          f"wine .exe / wine dlls.exe {med['wine .exe'] / med['wine dlls.exe']:.2f}, "
          f"wine .exe / linux {med['wine .exe'] / med['linux']:.2f}")
PY
