#!/usr/bin/env bash
# Start-up cost of runs that send nothing: `publish --dry-run` on the example
# manifest, `--help`, and a run that fails (a manifest that does not exist),
# each side by side with /bin/true. The two commands of a pair run in turns,
# so that a change of machine load weighs on both alike. Prints the median,
# minimum and maximum of each and the ratio of medians (tool / /bin/true).
# Usage: bench/startup.sh [binary] [runs]
#        (defaults: build/bin/orvanta-trigger, 200 runs; at least 20)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin/orvanta-trigger}
runs=${2:-200}
[[ -x $bin ]] || { echo "no binary at $bin; build first" >&2; exit 1; }
[[ -x /bin/true ]] || { echo "/bin/true is needed" >&2; exit 1; }
(( runs >= 20 )) || { echo "use at least 20 runs" >&2; exit 1; }

exec python3 - "$bin" "$runs" <<'PY'
import os
import statistics
import sys
import time

binary, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
manifest = os.path.abspath("examples/orvanta-trigger.json")
missing = os.path.join(os.getcwd(), "bench", "no-such-manifest.json")
# A fixed small environment: nothing that would change the tool's choices.
env = {"PATH": "/usr/bin:/bin"}
devnull = os.open(os.devnull, os.O_WRONLY)


def timed(argv, want_status):
    """Wall time of one run from spawn to reaped exit. posix_spawn keeps the
    timer's own cost small and the same for both commands of a pair."""
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != want_status:
        sys.exit(f"{' '.join(argv)}: exit status {code}, expected {want_status}")
    return elapsed


cases = [
    ("publish --dry-run", [binary, "publish", "--manifest", manifest, "--dry-run"], 0),
    ("--help", [binary, "--help"], 0),
    ("missing manifest", [binary, "publish", "--manifest", missing], 1),
]
baseline = ["/bin/true"]
print(f"start-up, {runs} runs each, alternating with /bin/true")
for label, argv, want in cases:
    for _ in range(5):  # warm the page cache and the loader's caches
        timed(argv, want), timed(baseline, 0)
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(timed(argv, want))
        theirs.append(timed(baseline, 0))
    print(f"{label}:")
    for name, values in (("orvanta-trigger", ours), ("/bin/true", theirs)):
        print(f"  {name:16} median {statistics.median(values) * 1e3:6.2f} ms   "
              f"min {min(values) * 1e3:6.2f} ms   max {max(values) * 1e3:6.2f} ms")
    ratio = statistics.median(ours) / statistics.median(theirs)
    print(f"  ratio of medians (orvanta-trigger / /bin/true): {ratio:.2f}")
PY
