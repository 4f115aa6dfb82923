#!/usr/bin/env bash
# Time to load env files of many lines: a dry run of the example manifest
# with `--env FILE`, side by side with the same dry run without an env file
# (the start-up, the least the run with a file can cost) and with the floor
# process of bench/baseline.cpp reading the file and memchr'ing it once.
# Files: 10,000 / 30,000 / 100,000 distinct keys, a million lines over 1,000
# keys and a million distinct keys (lines "KEY_<n>=value <n>"). The three
# commands of a file run in turns, round by round. Prints each one's median
# and the tool's time beyond the start-up against the target of linear time:
# 100,000 keys within 0.1 s, a million lines within 1 s. Each file's load is
# checked once: the last line of a key wins and reaches the run (the base
# URL that the dry run prints).
# Usage: bench/envfile_load.sh [binary] [runs]   (defaults: build/bin/orvanta-trigger, 7)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin/orvanta-trigger}
runs=${2:-7}
[[ -x $bin ]] || { echo "no binary at $bin; build first" >&2; exit 1; }
(( runs >= 3 )) || { echo "use at least 3 runs" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-g++}" -std=c++23 -O2 -o "$work/baseline" bench/baseline.cpp

exec python3 - "$bin" "$runs" "$work" <<'PY'
import os
import statistics
import subprocess
import sys
import time

binary, runs, work = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
manifest = os.path.abspath("examples/orvanta-trigger.json")
baseline = os.path.join(work, "baseline")
env = {"PATH": "/usr/bin:/bin"}
devnull = os.open(os.devnull, os.O_WRONLY)


def write(name, lines, keys):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        step = 100000
        for start in range(0, lines, step):
            f.write("".join(f"KEY_{i % keys}=value {i}\n" for i in range(start, min(lines, start + step))))
        # The last line sets the base URL the dry run prints.
        f.write("ORVANTA_BASE_URL=http://first.invalid\nORVANTA_BASE_URL=http://last.localhost\n")
    return path


def timed(argv):
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)}: exit status {os.waitstatus_to_exitcode(status)}")
    return elapsed


files = [("10,000 keys", 10000, 10000, None), ("30,000 keys", 30000, 30000, None),
         ("100,000 keys", 100000, 100000, 0.1), ("1,000,000 lines, 1,000 keys", 1000000, 1000, 1.0),
         ("1,000,000 keys", 1000000, 1000000, 1.0)]
dry = [binary, "publish", "--dry-run", "--manifest", manifest]
print(f"env file loading, {runs} runs each in turns: the dry run with --env FILE, without it, "
      f"and the read+memchr floor of the file")
for label, lines, keys, target in files:
    path = write("keys.env", lines, keys)
    shown = subprocess.run([binary, "--env", path, *dry[1:]], env=env, capture_output=True, check=True)
    if b"http://last.localhost" not in shown.stdout:
        sys.exit(f"bench: {label}: the last line of a key did not win")
    commands = {"with --env": [binary, "--env", path, *dry[1:]], "without": dry, "read floor": [baseline, path]}
    times = {name: [] for name in commands}
    for round_ in range(runs + 1):  # one round untimed
        for name, argv in commands.items():
            elapsed = timed(argv)
            if round_:
                times[name].append(elapsed)
    med = {name: statistics.median(v) for name, v in times.items()}
    size = os.path.getsize(path) / 1e6
    load = med["with --env"] - med["without"]
    verdict = "" if target is None else f"   (target <= {target:g} s: {'met' if load <= target else 'NOT met'})"
    print(f"{label} ({size:.1f} MB):")
    for name, value in med.items():
        print(f"  {name:12} median {value * 1e3:9.2f} ms")
    print(f"  loading (with --env - without): {load * 1e3:.2f} ms, "
          f"{med['with --env'] / med['read floor']:.2f}x the read floor{verdict}")
PY
