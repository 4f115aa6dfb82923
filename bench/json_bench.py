#!/usr/bin/env python3
"""Benchmarks of the JSON reader and the dry run on large manifests.

Builds a Release tree, generates the inputs itself, and prints:
  - the in-process syntax pass (scan) and whole load, in MB/s (bench/scan_bench.cpp);
  - whole `publish --dry-run` processes with stdout on /dev/null, against a
    baseline process that only reads the file and memchr's it once
    (bench/baseline.cpp): best wall time of N runs and peak RSS;
  - the time of a manifest of twice the size of (a);
  - the depth failures.
With --compare BINARY, another build of the tool (an earlier commit, say)
runs the dry runs of (a) and (b) too, in turns with this one and the
baseline, so that both meet the same load on the machine.

Usage: bench/json_bench.py [--build DIR] [--rounds N] [--workdir DIR] [--compare BINARY]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


def run_process(argv, rounds):
    """Best wall time (s) and peak RSS (bytes) over `rounds` runs."""
    best_time, peak = 1e9, 0
    for _ in range(rounds):
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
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


def run_in_turns(argvs, rounds):
    """Best wall time and peak RSS of each argv, the argvs run one after the other in every round."""
    results = [(1e9, 0)] * len(argvs)
    for _ in range(rounds):
        for i, argv in enumerate(argvs):
            t, rss = run_process(argv, 1)
            results[i] = (min(results[i][0], t), max(results[i][1], rss))
    return results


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
    parser.add_argument("--compare", default=None, help="another build of the tool to run in turns on (a) and (b)")
    args = parser.parse_args()
    tools = build(args.build)
    if args.compare:
        tools["compare"] = os.path.abspath(args.compare)
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-", dir=args.workdir) as work:
        a = os.path.join(work, "a.json")
        n = write_short_strings(a, 100_000_000)
        print(f"(a) {n} short strings")
        b = os.path.join(work, "b.json")
        n = write_long_strings(b, 100_000_000)
        print(f"(b) {n} long strings")
        c = os.path.join(work, "c.json")
        write_short_strings(c, 1_000_000)
        time_a = measure(tools, "a", a, args.rounds, bool(args.compare))
        measure(tools, "b", b, args.rounds, bool(args.compare))
        measure(tools, "c", c, args.rounds)
        os.remove(b)
        a2 = os.path.join(work, "a2.json")
        write_short_strings(a2, 200_000_000)
        os.remove(a)
        time_a2 = measure(tools, "a doubled", a2, max(2, args.rounds // 2))
        print(f"\n   doubling (a): {time_a2 / time_a:.2f}x the time")
        os.remove(a2)
        depth_case(tools, os.path.join(work, "d1.json"), 10000)
        depth_case(tools, os.path.join(work, "d2.json"), 1_000_000)
    return 0


if __name__ == "__main__":
    sys.exit(main())
