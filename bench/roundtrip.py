"""Shared by bench/publish_roundtrip.sh and bench/https_roundtrip.sh: the floor
client's build, the three clients of one publish, runs timed in turns, the
report.

A timed run is one posix_spawn and one wait4: the wall time from spawn to
the reaped exit. Peak memory is measured apart, each run spawned by
bench/peak_rss.c: a child spawned from Python would count Python's own
peak (see there).

The server is the scripted server of the end-to-end tests in this process
(tests/e2e/servers), answering every POST with 201 and the manifest with an
id. Before timing, each client runs once and the requests the server
recorded are compared: the floor client and curl must send the tool's bytes
(the body and the User-Agent are taken from the tool's own request)."""

import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "e2e"))
from servers.http_server import ScriptedServer, accept_reply  # noqa: E402

TOOL, FLOOR, CURL = "orvanta-trigger", "floor (C)", "curl"


class NoDelayServer(ScriptedServer):
    """The scripted server with Nagle's algorithm off: its response would
    otherwise wait for the client's delayed ACK (40 ms on Linux), a delay of
    the test server that would hide the clients' own cost."""

    def _serve(self, conn, index):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return super()._serve(conn, index)


def start_server(ssl_context=None):
    return NoDelayServer(accept_reply, ssl_context=ssl_context).start()


def build_helpers(directory):
    """Compiles the helpers into `directory`: the floor client with TLS
    ("floor", for https), the floor client without it ("floor_plain", for
    http: it loads no OpenSSL) and "peak_rss". Returns their paths by name."""
    here = os.path.dirname(os.path.abspath(__file__))
    compiler = os.environ.get("CC", "cc")
    builds = {
        "floor": ["floor_client.c", "-lssl", "-lcrypto"],
        "floor_plain": ["-DFLOOR_PLAIN", "floor_client.c"],
        "peak_rss": ["peak_rss.c"],
    }
    built = {}
    for name, arguments in builds.items():
        built[name] = os.path.join(directory, name)
        sources = [os.path.join(here, a) if a.endswith(".c") else a for a in arguments]
        proc = subprocess.run([compiler, "-O2", "-std=c11", "-o", built[name], *sources],
                              stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit(f"bench: building {name} failed (it needs cc and the OpenSSL headers, "
                     f"Debian package libssl-dev):\n{proc.stderr.decode(errors='replace')}")
    return built


def find_program(name, env):
    for folder in env.get("PATH", "/usr/bin:/bin").split(os.pathsep):
        candidate = os.path.join(folder, name)
        if os.access(candidate, os.X_OK):
            return candidate
    sys.exit(f"bench: {name} not found on PATH")


def run_once(argv, env, sink):
    """Seconds of one run, standard output on `sink`; ends the bench on a
    failed run."""
    actions = [(os.POSIX_SPAWN_DUP2, sink, 1)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"bench: {' '.join(argv)}: exit status {code}")
    return elapsed


class Publish:
    """The three clients of one publish to `server`: the tool, the floor
    client `floor`, the curl command line (`curl_trust` its trust options),
    all with the environment `env` (AGENT_SERVICE_TOKEN and the trust
    settings). `peak_rss` is the built bench/peak_rss.c."""

    def __init__(self, server, tool, floor, peak_rss, manifest, env, work, curl_trust=()):
        self.peak_rss = peak_rss
        self.server, self.env, self.sink = server, env, os.open(os.devnull, os.O_WRONLY)
        base = server.url("/api/v1")
        self.tool = [tool, "publish", "--manifest", manifest, "--base-url", base]
        mine = self._recorded(self.tool)
        user_agent = mine.header("User-Agent").decode()
        body = os.path.join(work, "body.json")
        with open(body, "wb") as f:
            f.write(mine.body)
        token = env["AGENT_SERVICE_TOKEN"]
        self.commands = {
            TOOL: self.tool,
            FLOOR: [floor, base + "/triggers", body, user_agent],
            # -q: no .curlrc; "Accept:" drops the Accept header curl adds.
            CURL: [find_program("curl", env), "-q", "-sS", "-o", os.devnull, "--fail", *curl_trust,
                   "-H", f"User-Agent: {user_agent}", "-H", f"Content-Length: {len(mine.body)}",
                   "-H", f"Authorization: Bearer {token}",
                   "-H", "Content-Type: application/json", "-H", f"X-Agent-Service-Token: {token}",
                   "-H", "Accept-Encoding: gzip", "-H", "Accept:", "--data-binary", "@" + body,
                   base + "/triggers"],
        }
        same = True
        for name in (FLOOR, CURL):
            theirs = self._recorded(self.commands[name])
            if theirs.raw != mine.raw:
                same = False
                print(f"warning: {name} does not send the tool's request:\n"
                      f"  {TOOL:16} {mine.raw!r}\n  {name:16} {theirs.raw!r}", file=sys.stderr)
        if same:
            print(f"  the three clients send the same request ({len(mine.raw)} bytes)")

    def close(self):
        os.close(self.sink)

    def _recorded(self, argv):
        before = len(self.server.requests)
        run_once(argv, self.env, self.sink)
        if len(self.server.requests) != before + 1:
            sys.exit(f"bench: {argv[0]} made {len(self.server.requests) - before} requests, not one")
        return self.server.requests[before]

    def interleaved(self, runs, warmup=5):
        """Every client once per round, `warmup` rounds untimed, then `runs`
        timed ones. In turns, so that a change of machine load weighs on all
        alike. Returns {name: times}."""
        results = {name: [] for name in self.commands}
        for round_ in range(warmup + runs):
            for name, argv in self.commands.items():
                elapsed = run_once(argv, self.env, self.sink)
                if round_ >= warmup:
                    results[name].append(elapsed)
        return results

    def _peak(self, argv):
        proc = subprocess.run([self.peak_rss, *argv], env=self.env, stdout=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit(f"bench: {' '.join(argv)}: exit status {proc.returncode}")
        return int(proc.stdout)

    def peak_memory(self, limit_mb=None, runs=5, indent="  "):
        """Prints each client's largest peak RSS over `runs` runs (MB of
        10^6 bytes), the tool's beside the target `limit_mb` if given, and
        what the spawner alone carries into every figure."""
        print(f"{indent}peak RSS, largest of {runs} runs (ru_maxrss of the child):")
        for name, argv in self.commands.items():
            kib = max(self._peak(argv) for _ in range(runs))
            line = f"{indent}  {name:16} {kib * 1024 / 1e6:6.2f} MB ({kib} KiB)"
            if name == TOOL and limit_mb is not None:
                line += f"   (target <= {limit_mb} MB: {'met' if kib * 1024 / 1e6 <= limit_mb else 'NOT met'})"
            print(line)
        kib = self._peak(["/bin/true"])
        print(f"{indent}  {'(/bin/true)':16} {kib * 1024 / 1e6:6.2f} MB ({kib} KiB): the least any figure can be")


def report(results, targets, indent="  "):
    """Prints each client's median, minimum and maximum, then the ratio of the tool's median to each client's in `targets`
    ({name: largest ratio wanted, or None for
    none}) with its target. The targets are printed,
    not enforced: figures from a busy machine mean little."""
    for name, times in results.items():
        print(f"{indent}{name:16} median {statistics.median(times) * 1e3:7.2f} ms   "
              f"min {min(times) * 1e3:7.2f} ms   max {max(times) * 1e3:7.2f} ms   ({len(times)} runs)")
    ours = statistics.median(results[TOOL])
    for name, limit in targets.items():
        ratio = ours / statistics.median(results[name])
        line = f"{indent}ratio of medians {TOOL} / {name}: {ratio:.2f}"
        if limit is not None:
            line += f"   (target <= {limit}: {'met' if ratio <= limit else 'NOT met'})"
        print(line)
