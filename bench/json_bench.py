#!/usr/bin/env python3
"""Benchmarks of the JSON reader and the dry run on large manifests.

Builds a Release tree, generates the inputs itself, and prints:
  - the in-process syntax pass (scan) and whole load, in MB/s (bench/scan_bench.cpp);
  - whole `publish --dry-run` processes with stdout on /dev/null, against a
    baseline process that only reads the file and memchr's it once
    (bench/baseline.cpp): median wall time of N runs and peak RSS;
  - the time of a manifest of twice the size of (a);
  - the depth failures;
  - (e) the dry run of a 100 MB manifest that is one 100 MB service name;
  - (f) a real publish to a loopback server that answers 201 with a body
    nested 9999 deep, whose creation report is about 200 MB of indentation:
    wall time, peak RSS (from this interpreter, and the tool's own from
    /usr/bin/time) and the size of the report.
With --compare BINARY, another build of the tool (an earlier commit, say)
runs the dry runs of (a), (b) and (e) and the publish of (f) too, in turns
with this one (and the baseline), so that both meet the same load on the
machine. --cases picks some of the inputs (default: all).

Usage: bench/json_bench.py [--build DIR] [--rounds N] [--workdir DIR] [--compare BINARY]
                           [--cases a,b,c,d,e,f]
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The loopback servers of the end-to-end tests, for (f).
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))


def sh(*cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def build(build_dir):
    sh("cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
       "-DORVANTA_TESTS=OFF", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", build_dir, stdout=subprocess.DEVNULL)
    tools = {}
    for name in ("scan_bench", "baseline"):
        out = os.path.join(build_dir, "bench-" + name)
        cmd = ["g++", "-std=c++23", "-O2", "-o", out, os.path.join(ROOT, "bench", name + ".cpp")]
        if name == "scan_bench":
            cmd += ["-I", os.path.join(ROOT, "src"), "-I", os.path.join(build_dir, "generated"),
                    os.path.join(build_dir, "liborvanta.a")]
        sh(*cmd)
        tools[name] = out
    tools["orvanta"] = os.path.join(build_dir, "bin", "orvanta-trigger")
    return tools


def write_short_strings(path, target_bytes):
    """(a): an indented manifest of short ASCII strings (13 bytes each)."""
    line = len('    "hook-00000000",\n')
    count = target_bytes // line
    with open(path, "w") as f:
        f.write('{\n  "service_name": "mail-incoming",\n  "methods_of_invocation": [\n')
        step = 100000
        for start in range(0, count, step):
            end = min(count, start + step)
            f.write("".join(f'    "hook-{i:08d}",\n' for i in range(start, end - 1)))
            f.write(f'    "hook-{end - 1:08d}"' + (",\n" if end < count else "\n"))
        f.write("  ]\n}\n")
    return count


PIECES = ["plain words here ", "\\n", "\\\"", "\\u00e9", "\\ud83d\\ude00", "\u00e9t\u00e9 ",
          "\u65e5\u672c\u8a9e ", "\U0001F600", "tab\\t", "\\\\", "x" * 30, "\u0436\u0443\u043a "]


def write_long_strings(path, target_bytes):
    """(b): long strings (200-2000 bytes) full of escapes and raw UTF-8."""
    rng = random.Random(7)
    written = 0
    count = 0
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"service_name": "mail-incoming", "methods_of_invocation": [\n')
        while written < target_bytes:
            length = rng.randint(200, 2000)
            parts = []
            size = 0
            while size < length:
                piece = rng.choice(PIECES)
                parts.append(piece)
                size += len(piece.encode())
            text = ('' if count == 0 else ',\n') + '"x' + "".join(parts) + '"'
            f.write(text)
            written += len(text.encode())
            count += 1
        f.write("\n]}\n")
    return count


def write_nested(path, depth):
    """(d): an unknown member holding arrays nested `depth` deep."""
    with open(path, "w") as f:
        f.write('{"service_name": "a", "owner": ' + "[" * depth + "]" * depth + "}")


def write_long_name(path, target_bytes):
    """(e): one service name that is nearly all of the file. Written in
    pieces: a child inherits this process's peak RSS in its own figure."""
    size = target_bytes - 60
    with open(path, "w") as f:
        f.write('{"service_name": "')
        for start in range(0, size, 1 << 20):
            f.write("n" * min(1 << 20, size - start))
        f.write('", "methods_of_invocation": ["w"]}\n')


def deep_body(depth):
    """(f): a created trigger whose member `extra` holds arrays, `depth` levels in all."""
    return (b'{"id":"x","service_name":"s","methods_of_invocation":[],"extra":' + b"[" * (depth - 1)
            + b"]" * (depth - 1) + b"}")


def run_process(argv, rounds, env=None):
    """Best wall time (s) and peak RSS (bytes) over `rounds` runs."""
    best_time, peak = 1e9, 0
    for _ in range(rounds):
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        err = proc.stderr.read()
        proc.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"{argv} failed: {err!r}")
        best_time = min(best_time, elapsed)
        peak = max(peak, usage.ru_maxrss * 1024)
    return best_time, peak


def dry_run_argv(binary, path):
    return [binary, "publish", "--dry-run", "--manifest", path, "--base-url", "http://h"]


def run_in_turns(argvs, rounds, env=None):
    """Median wall time and peak RSS of each argv, the argvs run one after the other in every
    round. The median, not the best: on a loaded machine the best run of a short process (the
    baseline) is luck more than the others'."""
    times = [[] for _ in argvs]
    peaks = [0] * len(argvs)
    for _ in range(rounds):
        for i, argv in enumerate(argvs):
            t, rss = run_process(argv, 1, env)
            times[i].append(t)
            peaks[i] = max(peaks[i], rss)
    return [(statistics.median(t), peak) for t, peak in zip(times, peaks)]


def measure(tools, label, path, rounds, compare=False):
    size = os.path.getsize(path)
    scan = subprocess.run([tools["scan_bench"], path, str(rounds)], check=True, capture_output=True,
                          text=True).stdout.strip()
    argvs = [[tools["baseline"], path], dry_run_argv(tools["orvanta"], path)]
    if compare:
        argvs.append(dry_run_argv(tools["compare"], path))
    results = run_in_turns(argvs, rounds)
    (base_t, base_rss), (run_t, run_rss) = results[0], results[1]
    print(f"\n({label}) {path}: {size / 1e6:.1f} MB")
    for line in scan.splitlines():
        print("   " + line)
    print(f"   baseline read+memchr: {base_t * 1e3:8.1f} ms   peak RSS {base_rss / 1e6:7.1f} MB")
    print(f"   publish --dry-run:    {run_t * 1e3:8.1f} ms   peak RSS {run_rss / 1e6:7.1f} MB")
    print(f"   dry run / baseline: {run_t / base_t:5.2f}x    peak RSS / file size: {run_rss / size:5.2f}x")
    if compare:
        old_t, old_rss = results[2]
        print(f"   compared binary:      {old_t * 1e3:8.1f} ms   peak RSS {old_rss / 1e6:7.1f} MB"
              f"   ({old_t / base_t:.2f}x the baseline)")
    return run_t


def output_size(argv, env):
    """The size of what `argv` writes to standard output, read in pieces (held
    whole, it would count in the peak RSS of every later child)."""
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE)
    size = 0
    while piece := proc.stdout.read(1 << 20):
        size += len(piece)
    proc.stdout.close()
    if proc.wait() != 0:
        raise RuntimeError(f"{argv} failed")
    return size


def own_peak_rss(argv, env):
    """Peak RSS (bytes) of one run of `argv` started by /usr/bin/time: a child
    of this interpreter counts the interpreter's peak too (Linux carries it
    over the exec), a child of /usr/bin/time only that small program's."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        return int(out.read().split()[-1]) * 1024


def deep_answer_case(tools, path, rounds, depth=9999):
    """(f): publish against a loopback server answering 201 with deep_body(depth)."""
    from servers.http_server import ScriptedServer, reply
    with open(path, "w") as f:
        f.write('{"service_name": "s", "methods_of_invocation": ["w"]}')
    body = deep_body(depth)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "AGENT_SERVICE_TOKEN": "bench-token"}
    with ScriptedServer(lambda request, number: reply(201, body)) as server:
        def argv(binary):
            return [binary, "publish", "--manifest", path, "--base-url", server.url("/api")]
        size = output_size(argv(tools["orvanta"]), env)
        argvs = [argv(tools["orvanta"])] + ([argv(tools["compare"])] if "compare" in tools else [])
        results = run_in_turns(argvs, rounds, env)
        own_rss = own_peak_rss(argv(tools["orvanta"]), env)
    print(f"\n(f) 201 answer of {len(body) / 1e3:.1f} KB nested {depth} deep: report {size / 1e6:.1f} MB")
    run_t, run_rss = results[0]
    print(f"   publish:              {run_t * 1e3:8.1f} ms   peak RSS {run_rss / 1e6:7.1f} MB"
          f" (at least this interpreter's); its own, under /usr/bin/time: {own_rss / 1e6:.1f} MB")
    if len(results) > 1:
        old_t, old_rss = results[1]
        print(f"   compared binary:      {old_t * 1e3:8.1f} ms   peak RSS {old_rss / 1e6:7.1f} MB")


def depth_case(tools, path, depth):
    write_nested(path, depth)
    start = time.perf_counter()
    proc = subprocess.run(dry_run_argv(tools["orvanta"], path), capture_output=True)
    elapsed = time.perf_counter() - start
    print(f"\n(d) depth {depth}: {elapsed * 1e3:.1f} ms, status {proc.returncode}, "
          f"stderr {proc.stderr.decode().strip()!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--workdir", default=None, help="where to put the generated inputs (default: a temp dir)")
    parser.add_argument("--compare", default=None, help="another build of the tool to run in turns on (a), (b), (e), (f)")
    parser.add_argument("--cases", default="a,b,c,d,e,f", help="the inputs to run, comma-separated")
    args = parser.parse_args()
    cases = set(args.cases.split(","))
    tools = build(args.build)
    if args.compare:
        tools["compare"] = os.path.abspath(args.compare)
    compare = bool(args.compare)
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-", dir=args.workdir) as work:
        if "a" in cases:
            a = os.path.join(work, "a.json")
            print(f"(a) {write_short_strings(a, 100_000_000)} short strings")
            time_a = measure(tools, "a", a, args.rounds, compare)
            os.remove(a)
        if "b" in cases:
            b = os.path.join(work, "b.json")
            print(f"(b) {write_long_strings(b, 100_000_000)} long strings")
            measure(tools, "b", b, args.rounds, compare)
            os.remove(b)
        if "c" in cases:
            c = os.path.join(work, "c.json")
            write_short_strings(c, 1_000_000)
            measure(tools, "c", c, args.rounds)
        if "a" in cases:
            a2 = os.path.join(work, "a2.json")
            write_short_strings(a2, 200_000_000)
            time_a2 = measure(tools, "a doubled", a2, max(2, args.rounds // 2))
            print(f"\n   doubling (a): {time_a2 / time_a:.2f}x the time")
            os.remove(a2)
        if "d" in cases:
            depth_case(tools, os.path.join(work, "d1.json"), 10000)
            depth_case(tools, os.path.join(work, "d2.json"), 1_000_000)
        if "e" in cases:
            e = os.path.join(work, "e.json")
            write_long_name(e, 100_000_000)
            measure(tools, "e one long service name", e, args.rounds, compare)
            os.remove(e)
        if "f" in cases:
            deep_answer_case(tools, os.path.join(work, "f.json"), args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
