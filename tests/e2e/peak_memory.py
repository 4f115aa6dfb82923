"""Runs the program as harness.run does and measures what the run cost: the
seconds it took and the peak resident memory of the program's process.

On Linux the peak is the kernel's count for the child alone (ru_maxrss from
wait4). Under wine the program is a process that wine starts from the
launcher, not a child of ours, so a sampler reads the high-water mark
(VmHWM in /proc/PID/status) of every process whose command line holds the
run's own manifest path, a path no other run shares, every few
milliseconds; the high-water mark only grows, so the last sample before the
process ends is its peak up to that moment."""

import os
import subprocess
import threading
import time

from harness import WINDOWS, Result, program_command, program_env

SAMPLE_INTERVAL = 0.005


def _high_water_kib(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _processes_naming(marker):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if marker in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


class _Sampler(threading.Thread):
    """Keeps the largest high-water mark of the processes naming `marker`."""

    def __init__(self, marker):
        super().__init__(daemon=True)
        self.marker = marker
        self.peak_kib = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            for pid in _processes_naming(self.marker):
                self.peak_kib = max(self.peak_kib, _high_water_kib(pid))
            self.stop.wait(SAMPLE_INTERVAL)


def run_measured(args, marker, env, cwd=None, timeout=120):
    """Runs the program with `args`; returns (Result, seconds, peak KiB).
    `marker`: a string of the command line that no other run has (under
    wine the sampler finds the program's process by it)."""
    argv = ["orvanta-trigger"] + list(args)
    sampler = _Sampler(os.fsencode(marker)) if WINDOWS else None
    if sampler:
        sampler.start()
    started = time.monotonic()
    proc = subprocess.Popen(**program_command(argv), env=program_env(env), cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = [], []
    readers = [threading.Thread(target=lambda s=s, into=into: into.append(s.read()), daemon=True)
               for s, into in ((proc.stdout, out), (proc.stderr, err))]
    for reader in readers:
        reader.start()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    for reader in readers:
        reader.join(timeout)
    proc.stdout.close()
    proc.stderr.close()
    peak = usage.ru_maxrss
    if sampler:
        sampler.stop.set()
        sampler.join()
        peak = max(peak, sampler.peak_kib)
    return Result(out[0] if out else b"", err[0] if err else b"", proc.returncode), elapsed, peak
