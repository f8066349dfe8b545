#!/usr/bin/env python3
"""Load benchmark of `mirel serve` (docs/serve.md, "Load").

Raw-block queries of noisy 10 s clips against the 100-hour catalog of the
scale benchmark (bench/catalog/catalog_scale.cpp, built here when missing),
all traffic to 127.0.0.1, every phase bounded in time:

  1. the single-thread identify rate of the library on the same queries;
  2. the most the service answers with N = min(cores, 8) threads, from N
     connections that send their next query as soon as they have an answer;
  3. 80 % of that as fixed-rate traffic: median and 99th-percentile latency,
     errors, how late queries went out behind the previous one on their
     connection, and the service's own time for them (its access log);
  4. overload: three times that from many more connections than the queue
     holds: 503s, not timeouts;
  5. recovery: half the rate right after;
  6. a soak at 80 % with the service's resident memory sampled.

  scripts/benchmark-serve.py [--soak-seconds 600] [--catalog FILE]
"""

import argparse
import json
import os
import re
import signal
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
    falls behind)."""
    log = open(log_path, "w")
    process = subprocess.Popen([mirel, "serve", catalog, "--listen", "127.0.0.1:0", "--threads", str(threads)],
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


def describe(name, run, service_times):
    failures = sum(run["failures"].values())
    statuses = ", ".join("%s: %d" % item for item in sorted(run["statuses"].items()))
    late = "%.2f" % run["late_p99_ms"] if run["mode"] == "open" else "–"
    return ("| %s | %d | %.0f | %.0f | %.2f | %.2f | %.2f | %s | %.2f / %.2f | %s | %d |" %
            (name, run["connections"], run["rate"], run["throughput"], run["median_ms"], run["p99_ms"],
             run["max_ms"], late, *service_times.next_phase(), statuses, failures))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--catalog", default="/tmp/mirel-serve-bench/scale-100h.mcat")
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each load phase")
    parser.add_argument("--soak-seconds", type=float, default=600.0)
    options = parser.parse_args()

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
                        "--queries", "20"], check=True, stdout=subprocess.DEVNULL)
        os.replace(os.path.join(directory, "scale-100h.mcat"), options.catalog)

    cores = os.cpu_count() or 1
    threads = min(cores, 8)
    print("nproc %d, service threads N = %d, catalog %s" % (cores, threads, options.catalog), flush=True)
    library = load(tool, "library", "--catalog", options.catalog)
    print("library, one thread: %.1f identifications/s (median %.2f ms, p99 %.2f ms)" %
          (library["rate"], library["median_ms"], library["p99_ms"]), flush=True)
    # On a machine shared with other work, N threads of the library itself
    # show how much of N x the one-thread rate the cores give at the moment.
    in_process = load(tool, "library", "--catalog", options.catalog, "--connections", threads)
    print("library, %d threads in one process: %.1f identifications/s (median %.2f ms)" %
          (threads, in_process["rate"], in_process["median_ms"]), flush=True)

    log_path = os.path.join(os.path.dirname(os.path.abspath(options.catalog)), "serve-benchmark.log")
    service, port = start_service(mirel, options.catalog, threads, log_path)
    rows = []
    service_times = ServiceTimes(log_path)
    try:
        most = load(tool, "closed", "--port", port, "--connections", threads, "--seconds", options.seconds)
        rows.append(describe("most (closed loop)", most, service_times))
        target = 0.8 * most["throughput"]
        steady = load(tool, "open", "--port", port, "--connections", threads, "--rate", "%.1f" % target,
                      "--seconds", 2 * options.seconds)
        rows.append(describe("80 % of most", steady, service_times))
        overload = load(tool, "open", "--port", port, "--connections", 16 * threads, "--rate",
                        "%.1f" % (3 * most["throughput"]), "--seconds", options.seconds)
        rows.append(describe("3 x most", overload, service_times))
        recovery = load(tool, "open", "--port", port, "--connections", threads, "--rate", "%.1f" % (0.5 * target),
                        "--seconds", options.seconds / 2)
        rows.append(describe("then 40 %", recovery, service_times))

        samples = []
        soak_result = {}

        def soak():
            soak_result.update(load(tool, "open", "--port", port, "--connections", threads, "--rate",
                                    "%.1f" % target, "--seconds", options.soak_seconds))

        worker = threading.Thread(target=soak)
        started = time.monotonic()
        worker.start()
        while worker.is_alive():
            worker.join(10)
            samples.append((time.monotonic() - started, resident_megabytes(service.pid)))
        rows.append(describe("soak %.0f s at 80 %%" % options.soak_seconds, soak_result, service_times))
    finally:
        service.send_signal(signal.SIGTERM)
        stopped = service.wait(60)
    print("uptime: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())

    ratio = most["throughput"] / (threads * library["rate"])
    print("\n| phase | connections | offered/s | answered/s | median ms | p99 ms | max ms | sent late p99 ms | "
          "service median / p99 ms | statuses | no answer |\n|---|---|---|---|---|---|---|---|---|---|---|")
    print("\n".join(rows))
    print("\nthroughput %.0f/s = %.2f x N x the library's single-thread rate (goal >= 0.8); "
          "%.2f x the library's own rate on N threads" %
          (most["throughput"], ratio, most["throughput"] / in_process["rate"]))
    print("at 80 %%: p99 / median = %.2f (goal <= 5), errors %d" %
          (steady["p99_ms"] / max(steady["median_ms"], 1e-9),
           sum(steady["failures"].values()) + sum(v for k, v in steady["statuses"].items() if k != "200")))
    print("overload: %d answered 503, %d without an answer (goal: 503s, no timeouts)" %
          (overload["statuses"].get("503", 0), sum(overload["failures"].values())))
    print("recovery: errors %d, p99 %.2f ms" %
          (sum(recovery["failures"].values()) + sum(v for k, v in recovery["statuses"].items() if k != "200"),
           recovery["p99_ms"]))
    settled = [mb for t, mb in samples if t >= 30] or [mb for _, mb in samples]
    print("soak memory: %s MB (first sample after 30 s %.1f MB, last %.1f MB, highest %.1f MB)" %
          (" ".join("%.0f" % mb for _, mb in samples), settled[0], settled[-1], max(settled)))
    print("service exit status after SIGTERM: %d (access log: %s)" % (stopped, log_path))
    return 0 if stopped == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
