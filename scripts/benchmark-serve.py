#!/usr/bin/env python3
"""Load benchmark of `mirel serve` (docs/serve.md, "Load").

Raw-block queries of noisy 10 s clips against the 100-hour catalog of the
scale benchmark (bench/catalog/catalog_scale.cpp, built here when missing),
all traffic to 127.0.0.1, every phase bounded in time:

  1. the single-thread identify rate of the library on the same queries
     (and its rate on N threads in one process, for a shared machine),
     before the service's phases and again after those of step 2: the
     higher of each is what the service is measured against;
  2. for 16, 64 and 256 keep-alive connections on N = min(cores, 8)
     workers: the most the service answers (each connection sends its next
     query as soon as it has an answer), then 80 % of that as fixed-rate
     traffic: median and 99th-percentile latency, errors;
  3. the same 16 connections beside 2,000 idle keep-alive connections and
     500 slow clients (one header byte every 5 s, reconnecting when
     closed): their cost to real clients, and how long each slow client
     was kept before it was closed;
  4. beyond capacity: three times the most from more connections than the
     workers and the queue hold: 503s with Retry-After, not timeouts;
  5. recovery: half the rate right after;
  6. a soak at 80 % with the service's resident memory sampled;
  7. monitoring over WebSocket: 100 streams at real time (16-bit mono PCM at
     22,050 Hz in quarter seconds) of two tracks added to a copy of the
     catalog and a stretch from elsewhere, looped, against a service of its
     own: each stream's events against those of `mirel monitor --json` for
     the same input, how long after the library confirmed a track (the
     running end of its start event) the client had the event, and the
     service's resident memory over the run.

  scripts/benchmark-serve.py [--soak-seconds 600] [--stream-seconds 600] [--catalog FILE]
"""

import argparse
import json
import os
import re
import resource
import selectors
import signal
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(directory, targets, options):
    if not os.path.exists(os.path.join(directory, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", directory, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        *options], check=True, stdout=subprocess.DEVNULL)
    jobs = os.environ.get("MIREL_JOBS", "6")
    subprocess.run(["cmake", "--build", directory, "--parallel", jobs, "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)


def load(tool, *args):
    result = subprocess.run([tool, *map(str, args)], check=True, capture_output=True, text=True)
    return json.loads(result.stdout)


def resident_megabytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def start_service(mirel, catalog, threads, log_path):
    """The service with its access log in a file, as a supervisor keeps it
    (a pipe read by this script could hold the service up when the script
    falls behind). Idle connections may stay 300 s, longer than any phase;
    a head must be whole 10 s after its first byte (the default)."""
    log = open(log_path, "w")
    process = subprocess.Popen([mirel, "serve", catalog, "--listen", "127.0.0.1:0", "--threads", str(threads),
                                "--idle-timeout", "300", "--timeout", "10"],
                               stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None:
        with open(log_path) as text:
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", text.read())
        if found:
            return process, int(found.group(1))
        time.sleep(0.1)
    raise SystemExit("mirel serve did not start; see " + log_path)


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(share * len(values)))] if values else 0.0


class ServiceTimes:
    """The time the service itself took for the 200 answers of a phase, from
    its access log: set against the latency the client saw, it tells the
    service's own slowness from queries waiting behind one another."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.offset = os.path.getsize(log_path)

    def next_phase(self):
        with open(self.log_path) as log:
            log.seek(self.offset)
            text = log.read()
        self.offset += len(text.encode())
        times = [float(found.group(1)) for found in re.finditer(r" 200 ([0-9.]+) ms$", text, re.M)]
        return percentile(times, 0.5), percentile(times, 0.99)


class HostileClients:
    """2,000 idle keep-alive connections (each has had one answer) and 500
    slow clients that send one byte of a request head every 5 s, on one
    thread; a slow client the service closes connects again, and the time
    from its first byte to the close is kept."""

    def __init__(self, port, idle=2000, slow=500, pause=5.0):
        self.port, self.pause = port, pause
        self.selector = selectors.DefaultSelector()
        self.idle = [self.open_idle() for _ in range(idle)]
        self.idle_closed = 0
        self.lifetimes = []
        self.slow = {}
        self.stopping = False
        for _ in range(slow):
            self.open_slow()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open_idle(self):
        sock = socket.create_connection(("127.0.0.1", self.port))
        sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: bench\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer or not answer.endswith(b"}\n"):
            answer += sock.recv(4096)
        self.selector.register(sock, selectors.EVENT_READ, "idle")
        return sock

    def open_slow(self):
        sock = socket.create_connection(("127.0.0.1", self.port))
        sock.setblocking(False)
        now = time.monotonic()
        self.slow[sock] = [now, now, 0]  # first byte sent, next byte due, bytes sent
        self.selector.register(sock, selectors.EVENT_READ, "slow")

    def run(self):
        head = b"GET /healthz HTTP/1.1\r\nHost: bench\r\nX-Slow: " + b"s" * 1000
        while not self.stopping:
            now = time.monotonic()
            for sock, state in list(self.slow.items()):
                if state[1] <= now:
                    try:
                        sock.send(head[state[2] % len(head):][:1])
                        state[2] += 1
                    except OSError:
                        pass
                    state[1] = now + self.pause
            for key, _ in self.selector.select(timeout=0.05):
                sock = key.fileobj
                try:
                    data = sock.recv(4096)
                except OSError:
                    data = b""
                if data:
                    continue  # an answer (none is expected): read and ignored
                self.selector.unregister(sock)
                sock.close()
                if key.data == "idle":
                    self.idle_closed += 1
                else:
                    self.lifetimes.append(time.monotonic() - self.slow.pop(sock)[0])
                    if not self.stopping:
                        self.open_slow()

    def close(self):
        self.stopping = True
        self.thread.join(10)
        for sock in self.idle + list(self.slow):
            sock.close()


def describe(name, run, service_times):
    failures = sum(run["failures"].values())
    statuses = ", ".join("%s: %d" % item for item in sorted(run["statuses"].items()))
    late = "%.2f" % run["late_p99_ms"] if run["mode"] == "open" else "–"
    return ("| %s | %d | %.0f | %.0f | %.2f | %.2f | %.2f | %s | %.2f / %.2f | %s | %d |" %
            (name, run["connections"], run["rate"], run["throughput"], run["median_ms"], run["p99_ms"],
             run["max_ms"], late, *service_times.next_phase(), statuses, failures))


STREAM_RATE = 22050
STREAM_CHUNK_SECONDS = 0.25


def settled(events):
    """Events without what depends on how the input was cut into messages:
    the running end of a start, and the scores (the monitor checks once a
    second of input, so where the checks fall moves with the cuts)."""
    return [{key: value for key, value in event.items()
             if key != "score" and not (event["event"] == "start" and key == "end")} for event in events]


def stream_phase(mirel, catalog, streams, seconds, workdir):
    """`streams` WebSocket streams at real time for `seconds`; a summary."""
    import websocket  # Debian python3-websocket; only this phase needs it

    data = os.path.join(ROOT, "data", "catalog")
    inputs = [os.path.join(data, name + ".flac") for name in ("drums", "not-in-catalog", "news")]
    watched = os.path.join(workdir, "streams.mcat")
    for suffix in ("", ".index"):
        subprocess.run(["cp", catalog + suffix, watched + suffix], check=True)
    subprocess.run([mirel, "catalog", "add", "-q", watched, inputs[0], inputs[2]], check=True)
    loops = int(seconds // 45) + 1
    programme = os.path.join(workdir, "streams.pcm")
    subprocess.run(["ffmpeg", "-v", "error", *sum((["-i", name] for name in inputs * loops), []),
                    "-filter_complex", "concat=n=%d:v=0:a=1" % (3 * loops), "-f", "s16le", "-ac", "1",
                    "-ar", str(STREAM_RATE), "-t", str(seconds), "-y", programme], check=True)
    pcm = open(programme, "rb").read()
    expected = [json.loads(line) for line in subprocess.run(
        [mirel, "monitor", "--json", "--raw", "--rate", str(STREAM_RATE), "--resampler", "builtin", watched,
         programme], check=True, capture_output=True, text=True).stdout.splitlines()]

    service, port = start_service(mirel, watched, min(os.cpu_count() or 1, 8),
                                  os.path.join(workdir, "streams-service.log"))
    chunk = int(STREAM_RATE * STREAM_CHUNK_SECONDS) * 2
    results = [None] * streams
    memory = []

    def stream(index):
        sock = websocket.create_connection("ws://127.0.0.1:%d/v1/monitor?rate=%d" % (port, STREAM_RATE),
                                           timeout=60)
        events, lateness = [], []
        started = time.monotonic() + 0.01 * index  # spread over the first second
        sent = 0

        def receive():
            while True:
                try:
                    opcode, payload = sock.recv_data(control_frame=True)
                except Exception:
                    return
                if opcode == websocket.ABNF.OPCODE_TEXT:
                    event = json.loads(payload)
                    events.append(event)
                    if event["event"] == "start":
                        lateness.append(time.monotonic() - started - event["end"])
                elif opcode == websocket.ABNF.OPCODE_CLOSE:
                    return

        reader = threading.Thread(target=receive, daemon=True)
        reader.start()
        while sent < len(pcm):
            # As a live source: a quarter second goes out once it has been heard.
            due = started + (min(len(pcm), sent + chunk) // 2) / STREAM_RATE
            time.sleep(max(0.0, due - time.monotonic()))
            sock.send_binary(pcm[sent:sent + chunk])
            sent += chunk
        sock.send("end")
        reader.join(30)
        sock.close()
        results[index] = (settled(events) == settled(expected), lateness)

    clients = [threading.Thread(target=stream, args=(i,)) for i in range(streams)]
    began = time.monotonic()
    for client in clients:
        client.start()
    while any(client.is_alive() for client in clients):
        time.sleep(5)
        memory.append((time.monotonic() - began, resident_megabytes(service.pid)))
    for client in clients:
        client.join()
    service.send_signal(signal.SIGTERM)
    service.wait(60)
    lateness = sorted(value for result in results if result for value in result[1])
    same = sum(1 for result in results if result and result[0])
    return ("monitoring: %d streams of %.0f s at real time (22,050 Hz mono, %.2f s a message); "
            "%d of them with the events of `mirel monitor --json` (%d starts each); a start reached the client "
            "%.1f ms (median), %.1f ms (p99), %.1f ms (most) after the audio it was confirmed on was due; "
            "service memory %s MB (every 5 s)" %
            (streams, seconds, STREAM_CHUNK_SECONDS, same, sum(e["event"] == "start" for e in expected),
             1000 * percentile(lateness, 0.5), 1000 * percentile(lateness, 0.99),
             1000 * lateness[-1] if lateness else 0.0,
             " ".join("%.0f" % mb for _, mb in memory)))


def library_rates(tool, catalog, threads, when):
    """The library's identify rate on one thread and on `threads` threads in
    one process, over 1,200 identifications each (400 queries, 3 passes)."""
    one = load(tool, "library", "--catalog", catalog, "--queries", 400)
    many = load(tool, "library", "--catalog", catalog, "--queries", 400, "--connections", threads)
    print("library %s: one thread %.1f identifications/s (median %.2f ms, p99 %.2f ms); %d threads in one "
          "process %.1f/s (median %.2f ms)" % (when, one["rate"], one["median_ms"], one["p99_ms"], threads,
                                               many["rate"], many["median_ms"]), flush=True)
    return one, many


def errors(run):
    return sum(run["failures"].values()) + sum(v for k, v in run["statuses"].items() if k != "200")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--catalog", default=os.path.join(ROOT, "build", "serve-bench", "scale-100h.mcat"))
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each load phase")
    parser.add_argument("--soak-seconds", type=float, default=600.0)
    parser.add_argument("--streams", type=int, default=100, help="WebSocket streams of the monitoring phase")
    parser.add_argument("--stream-seconds", type=float, default=600.0)
    parser.add_argument("--only-streams", action="store_true", help="run the monitoring phase alone")
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # 2,500 hostile sockets and the load's own

    release, bench = os.path.join(ROOT, "build", "release"), os.path.join(ROOT, "build", "bench")
    build(release, ["mirel"], [])
    build(bench, ["serve_load_bench", "catalog_scale_bench"],
          ["-DMIREL_BUILD_BENCH=ON", "-DMIREL_BUILD_TESTS=OFF", "-DMIREL_BUILD_TOOLS=OFF"])
    mirel = os.path.join(release, "tools", "mirel")
    tool = os.path.join(bench, "bench", "serve_load_bench")
    if not os.path.exists(options.catalog):
        directory = os.path.dirname(options.catalog)
        os.makedirs(directory, exist_ok=True)
        subprocess.run([os.path.join(bench, "bench", "catalog_scale_bench"), "--hours", "100", "--dir", directory,
                        "--queries", "20", "--keep", "1"], check=True, stdout=subprocess.DEVNULL)
        for suffix in ("", ".index"):
            os.replace(os.path.join(directory, "scale-100h.mcat" + suffix), options.catalog + suffix)

    cores = os.cpu_count() or 1
    threads = min(cores, 8)
    print("nproc %d, service threads N = %d, catalog %s" % (cores, threads, options.catalog), flush=True)
    workdir = os.path.dirname(os.path.abspath(options.catalog))
    if options.only_streams:
        print(stream_phase(mirel, options.catalog, options.streams, options.stream_seconds, workdir))
        return 0
    # On a machine shared with other work, N threads of the library itself
    # show how much of N x the one-thread rate the cores give at the moment.
    # Both are measured before the service's phases and again after them;
    # the higher of each is the reference, so a slow moment of the machine
    # does not lower the bar.
    libraries = [library_rates(tool, options.catalog, threads, "before")]

    log_path = os.path.join(os.path.dirname(os.path.abspath(options.catalog)), "serve-benchmark.log")
    service, port = start_service(mirel, options.catalog, threads, log_path)
    rows, goals, loads = [], [], []
    service_times = ServiceTimes(log_path)

    def phase(name, mode, connections, seconds, rate=None):
        args = [mode, "--port", port, "--connections", connections, "--seconds", seconds]
        if rate is not None:
            args += ["--rate", "%.1f" % rate]
        run = load(tool, *args)
        rows.append(describe(name, run, service_times))
        print(rows[-1], flush=True)
        return run

    samples = []
    try:
        quiet = {}
        for connections in (16, 64, 256):
            most = phase("most, %d connections" % connections, "closed", connections, options.seconds)
            steady = phase("80 %% of most, %d connections" % connections, "open", connections,
                           2 * options.seconds, 0.8 * most["throughput"])
            quiet.setdefault("most", most)
            quiet.setdefault("steady", steady)
            loads.append((connections, most, steady))
        libraries.append(library_rates(tool, options.catalog, threads, "after the connection phases"))
        linear = threads * max(one["rate"] for one, _ in libraries)
        in_process = max(many["rate"] for _, many in libraries)
        for connections, most, steady in loads:
            goals.append("| %d connections | %.2f x (%.0f of %.0f/s); %.2f x the library on N threads | "
                         "%.1f x (%.2f / %.2f ms) | %d of %d | %d |" %
                         (connections, most["throughput"] / linear, most["throughput"], linear,
                          most["throughput"] / in_process, steady["p99_ms"] / max(steady["median_ms"], 1e-9),
                          steady["p99_ms"], steady["median_ms"], errors(steady), steady["sent"], errors(most)))

        quiet_memory = resident_megabytes(service.pid)
        hostile = HostileClients(port)
        time.sleep(1)
        crowded_memory = resident_megabytes(service.pid)
        most = phase("most, 16 connections, beside 2,000 idle + 500 slow", "closed", 16, options.seconds)
        steady = phase("80 % of the quiet most, 16 connections, beside them", "open", 16, 2 * options.seconds,
                       0.8 * quiet["most"]["throughput"])
        time.sleep(max(0.0, 12.0 - 3 * options.seconds))  # every slow client has met its deadline at least once
        hostile.close()
        lifetimes = sorted(hostile.lifetimes)

        overload = phase("3 x most, 512 connections", "open", 512, options.seconds,
                         3 * quiet["most"]["throughput"])
        recovery = phase("then 40 %, 16 connections", "open", 16, options.seconds / 2,
                         0.4 * quiet["most"]["throughput"])

        soak_result = {}

        def soak():
            soak_result.update(load(tool, "open", "--port", port, "--connections", 16, "--rate",
                                    "%.1f" % (0.8 * quiet["most"]["throughput"]), "--seconds", options.soak_seconds))

        worker = threading.Thread(target=soak)
        started = time.monotonic()
        worker.start()
        while worker.is_alive():
            worker.join(10)
            samples.append((time.monotonic() - started, resident_megabytes(service.pid)))
        rows.append(describe("soak %.0f s at 80 %%, 16 connections" % options.soak_seconds, soak_result,
                             service_times))
    finally:
        service.send_signal(signal.SIGTERM)
        stopped = service.wait(60)
    print("uptime: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())

    print("\n| phase | connections | offered/s | answered/s | median ms | p99 ms | max ms | sent late p99 ms | "
          "service median / p99 ms | statuses | no answer |\n|---|---|---|---|---|---|---|---|---|---|---|")
    print("\n".join(rows))
    print("\n| clients | throughput / (N x one-thread rate), goal >= 0.8 | p99 / median at 80 %, goal <= 5 | "
          "errors at 80 % | errors at most |\n|---|---|---|---|---|")
    print("\n".join(goals))
    print("\nbeside 2,000 idle + 500 slow clients: throughput %.0f/s = %.2f of the quiet %.0f/s (goal >= 0.9); "
          "p99 at 80 %% %.2f ms = %.2f x the quiet %.2f ms (goal <= 2); errors %d" %
          (most["throughput"], most["throughput"] / quiet["most"]["throughput"], quiet["most"]["throughput"],
           steady["p99_ms"], steady["p99_ms"] / max(quiet["steady"]["p99_ms"], 1e-9), quiet["steady"]["p99_ms"],
           errors(most) + errors(steady)))
    print("slow clients closed: %d, kept %.1f to %.1f s from their first byte (median %.1f s; deadline 10 s, "
          "a byte every 5 s); idle connections closed meanwhile: %d of 2000" %
          (len(lifetimes), lifetimes[0] if lifetimes else 0, lifetimes[-1] if lifetimes else 0,
           percentile(lifetimes, 0.5), hostile.idle_closed))
    print("service memory: %.1f MB quiet, %.1f MB with the 2,500 hostile connections open" %
          (quiet_memory, crowded_memory))
    print("overload: %d answered 503, %d without an answer (goal: 503s, no timeouts)" %
          (overload["statuses"].get("503", 0), sum(overload["failures"].values())))
    print("recovery: errors %d, p99 %.2f ms" % (errors(recovery), recovery["p99_ms"]))
    settled = [mb for t, mb in samples if t >= 30] or [mb for _, mb in samples]
    if settled:
        print("soak memory: %s MB (first sample after 30 s %.1f MB, last %.1f MB, highest %.1f MB)" %
              (" ".join("%.0f" % mb for _, mb in samples), settled[0], settled[-1], max(settled)))
    print("service exit status after SIGTERM: %d (access log: %s)" % (stopped, log_path))
    if options.streams > 0:
        print(stream_phase(mirel, options.catalog, options.streams, options.stream_seconds, workdir))
    return 0 if stopped == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
