#!/usr/bin/env bash
# Start-up of the Windows program under wine against an empty .exe built
# here with mingw-w64 (wine's own process start, the floor): `--help`,
# `publish --dry-run` of the example manifest, and an http publish to the
# stand-in Trigger API on loopback (the scripted server of the end-to-end
# tests). With ORVANTA_TRIGGER_EXE_BEFORE, an earlier build runs in the same
# turns. The commands of a case run in turns, round by round. Prints each
# one's median, minimum and maximum, and the ratios of medians beside the
# targets (printed, not checked): `--help` and the dry run at most 1.15x the
# empty .exe, the http publish at most 40 ms. One wineserver is kept running
# for the whole bench, as scripts/test-windows.sh does.
# Usage: bench/wine_startup.sh [runs]   (default 15; at least 5)
#        ORVANTA_TRIGGER_EXE         the Windows program (default build-windows/dist/orvanta-trigger.exe)
#        ORVANTA_TRIGGER_EXE_BEFORE  an earlier build to compare (optional)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
exe=${ORVANTA_TRIGGER_EXE:-build-windows/dist/orvanta-trigger.exe}
before=${ORVANTA_TRIGGER_EXE_BEFORE:-}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[[ -f $exe ]] || { echo "bench: no $exe; run scripts/build-windows.sh first" >&2; exit 1; }
[[ -z $before || -f $before ]] || { echo "bench: no $before" >&2; exit 1; }
[[ -x $wine ]] || { echo "bench: wine is needed (scripts/install-deps.sh --windows)" >&2; exit 1; }
(( runs >= 5 )) || { echo "bench: use at least 5 runs" >&2; exit 1; }

work=$(mktemp -d)
source bench/wine_server.sh
"$wine" "$exe" --help </dev/null >/dev/null 2>&1 || true  # starts wine's services; not timed
x86_64-w64-mingw32-gcc -O2 -o "$work/empty.exe" -x c - <<<'int main(void) { return 0; }'

python3 - "$exe" "$before" "$wine" "$work" "$runs" <<'PY'
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.getcwd(), "bench"))
import roundtrip  # noqa: E402

exe, before, wine, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
small = "Z:" + os.path.abspath("examples/orvanta-trigger.json").replace("/", "\\")
env = {name: os.environ[name] for name in ("PATH", "HOME", "USER", "WINEPREFIX", "WINEDEBUG", "LC_ALL")
       if name in os.environ}
env["AGENT_SERVICE_TOKEN"] = "bench-token-not-a-secret"
devnull = os.open(os.devnull, os.O_WRONLY)


def timed(argv):
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)}: exit status {os.waitstatus_to_exitcode(status)}")
    return elapsed


server = roundtrip.start_server()
try:
    cases = [
        ("--help", ["--help"], 1.15, None),
        ("publish --dry-run, example manifest", ["publish", "--dry-run", "--manifest", small], 1.15, None),
        ("http publish, local server", ["publish", "--manifest", small, "--base-url", server.url()], None, 0.040),
    ]
    programs = {"orvanta-trigger.exe": exe}
    if before:
        programs["before"] = before
    print(f"Windows program under wine, {runs} runs each in turns, against an empty .exe")
    for label, args, ratio_target, ms_target in cases:
        commands = {name: [wine, path, *args] for name, path in programs.items()}
        commands["empty.exe"] = [wine, os.path.join(work, "empty.exe")]
        times = {name: [] for name in commands}
        for round_ in range(2 + runs):  # two rounds untimed
            for name, argv in commands.items():
                elapsed = timed(argv)
                if round_ >= 2:
                    times[name].append(elapsed)
        print(f"{label}:")
        for name, values in times.items():
            print(f"  {name:20} median {statistics.median(values) * 1e3:8.2f} ms   "
                  f"min {min(values) * 1e3:8.2f} ms   max {max(values) * 1e3:8.2f} ms")
        med = {name: statistics.median(values) for name, values in times.items()}
        for name in programs:
            ratio = med[name] / med["empty.exe"]
            line = f"  {name} / empty.exe: {ratio:.2f}"
            if ratio_target is not None:
                line += f"   (target <= {ratio_target}: {'met' if ratio <= ratio_target else 'NOT met'})"
            if ms_target is not None:
                line += (f"   median {med[name] * 1e3:.1f} ms (target <= {ms_target * 1e3:.0f} ms: "
                         f"{'met' if med[name] <= ms_target else 'NOT met'})")
            print(line)
finally:
    server.stop()
PY
