#!/usr/bin/env python3
"""One catalog against the same tracks in shards on a LocalCluster.

The tracks are the hash files of the scale set (scripts/make-scale-set.py:
real music first, then generated tracks) for HOURS hours, split into SHARDS
shards by mirel.distributed.shard_of of their names. Both the whole catalog
and the shards are built with `mirel catalog add --list` of the release
build (kept under DIR and reused). The queries are the scale set's 10 s
clips (found: of catalog tracks; not found: of held-out tracks), decoded with
mirel.decode_file and identified as audio (four start phases).

Measured, one query at a time:
1. the whole catalog in this process, one thread;
2. the shards: each shard alone on its worker (the work a shard does per
   query), and end to end through the cluster, ShardedCatalog.identify from
   this process (fan out through the scheduler, merge);
3. end to end over HTTP: python3 -m mirel.distributed.serve in front of the
   same cluster, the clip's WAV file POSTed to /v1/identify.
Every query's matches through the shards must equal the whole catalog's.
Resident memory of this process with the whole catalog open, and of each
worker with its shard open; bytes sent to and from the shards per query.

    PYTHONPATH=build/python/site /usr/bin/python3 bench/python/sharded_catalog_bench.py \\
        --scale build/scale --hours 10000 --shards 4 --dir build/scale/dask \\
        --mirel build/release/tools/mirel [--queries 760] [--json result.json]

Catalogs of 1,000 hours or more need the machine to themselves: a 10,000-hour
catalog and its index keep about 16 GB in memory while answering.
"""

import argparse
import http.client
import json
import logging
import os
import pickle
import re
import statistics
import subprocess
import sys
import threading
import time

import distributed

import mirel
import mirel.distributed
from mirel.distributed import shards as shard_module


def track_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def split_list(scale, hours, shard_count, folder):
    """The list of the whole catalog's hash files and one list per shard."""
    whole = os.path.join(scale, "lists", f"catalog-{hours:g}h.txt")
    with open(whole) as listing:
        paths = [line.strip() for line in listing if line.strip()]
    parts = [[] for _ in range(shard_count)]
    for path in paths:
        parts[mirel.distributed.shard_of(track_name(path), shard_count)].append(path)
    lists = []
    for index, part in enumerate(parts):
        name = os.path.join(folder, f"catalog-{hours:g}h-shard-{index}-of-{shard_count}.txt")
        with open(name + ".tmp", "w") as out:
            out.write("".join(path + "\n" for path in part))
        os.replace(name + ".tmp", name)
        lists.append(name)
    return whole, lists, [len(part) for part in parts]


def build(tool, catalog, listing):
    """`mirel catalog add` of the list, unless done before; its seconds (None when kept)."""
    done = catalog + ".done"
    if os.path.exists(done):
        return None
    for leftover in (catalog, catalog + ".index", catalog + "-wal", catalog + "-shm"):
        if os.path.exists(leftover):
            os.remove(leftover)
    start = time.perf_counter()
    subprocess.run([tool, "catalog", "add", catalog, "--list", listing, "-q"], check=True)
    seconds = time.perf_counter() - start
    open(done, "w").close()
    return seconds


def load_queries(scale, count):
    """Up to ``count`` 10 s clips spread over the set: (wav path, track or None, samples, rate)."""
    evaluation = os.path.join(scale, "evaluation")
    with open(os.path.join(evaluation, "manifest.json")) as file:
        manifest = json.load(file)
    degradations = manifest["params"]["degradations"]
    every = [(clip, degradation) for clip in manifest["clips"] for degradation in degradations]
    step = max(1, len(every) // count)
    queries = []
    for clip, degradation in every[::step][:count]:
        path = os.path.join(evaluation, "clips", f"{clip['index']:04d}", degradation + ".wav")
        audio = mirel.decode_file(path)
        queries.append({"path": path, "track": None if clip["held_out"] else clip["track"],
                        "degradation": degradation, "samples": audio["samples"],
                        "rate": audio["rate"],
                        "blocks": mirel.fingerprint(audio["samples"], audio["rate"])})
    return queries


def resident_bytes():
    """This process's resident memory (VmRSS)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def quantiles(seconds):
    ms = sorted(1000 * s for s in seconds)
    return {"median": statistics.median(ms), "p99": ms[min(len(ms) - 1, int(0.99 * len(ms)))],
            "mean": statistics.fmean(ms)}


def split_by_kind(queries, seconds):
    found = [s for q, s in zip(queries, seconds) if q["track"] is not None]
    missing = [s for q, s in zip(queries, seconds) if q["track"] is None]
    return {"all": quantiles(seconds), "found": quantiles(found),
            "not found": quantiles(missing) if missing else None}


def time_each(queries, identify):
    answers, seconds = [], []
    for query in queries:
        start = time.perf_counter()
        answers.append(identify(query))
        seconds.append(time.perf_counter() - start)
    return answers, seconds


def quality(queries, answers):
    right = sum(1 for q, found in zip(queries, answers)
                if q["track"] is not None and found and found[0]["track"] == q["track"])
    false = sum(1 for q, found in zip(queries, answers)
                if found and found[0]["track"] != q["track"])
    return right, sum(1 for q in queries if q["track"] is not None), false


def query_of(query, kind):
    """The arguments of identify for the query as audio or as blocks."""
    if kind == "blocks":
        return query["blocks"], {}
    return query["samples"], {"rate": query["rate"]}


def measure_whole(whole, queries, kind):
    before = resident_bytes()
    start = time.perf_counter()
    catalog = mirel.Catalog(whole, "r")
    opened = time.perf_counter() - start
    def identify(query):
        clip, options = query_of(query, kind)
        return catalog.identify(clip, **options)

    time_each(queries[:20], identify)  # the index's pages read once
    answers, seconds = time_each(queries, identify)
    result = {"open_seconds": opened, "resident_bytes": resident_bytes() - before,
              "stats": catalog.stats(), "latency_ms": split_by_kind(queries, seconds)}
    catalog.close()
    return answers, result


def shard_alone(path, queries):
    """On a shard's worker: each query's seconds in that shard alone."""
    catalog = shard_module.open_shard(path)
    seconds = []
    for clip, options in queries:
        start = time.perf_counter()
        catalog.identify(clip, **options)
        seconds.append(time.perf_counter() - start)
    return seconds


def worker_resident():
    return resident_bytes()


def start_cluster(workers):
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       memory_limit=0, silence_logs=logging.ERROR)
    client = distributed.Client(cluster)
    client.wait_for_workers(workers, timeout=120)
    return cluster, client


def measure_shards(client, sharded, queries, kind):
    shard_paths = sharded.paths
    pairs = [query_of(q, kind) for q in queries]
    alone = [client.submit(shard_alone, path, pairs, workers=[home], allow_other_workers=False,
                           pure=False) for path, home in zip(shard_paths, sharded.homes)]
    per_shard = client.gather(alone)  # each shard's worker alone: also reads its pages once
    def identify(query):
        clip, options = query_of(query, kind)
        return sharded.identify(clip, **options)

    time_each(queries[:20], identify)
    answers, seconds = time_each(queries, identify)
    sent = [len(pickle.dumps(([clip], dict(options, top=1)))) for clip, options in pairs]
    received = [len(pickle.dumps([found])) for found in answers]
    slowest = [max(times) for times in zip(*per_shard)]
    result = {"latency_ms": split_by_kind(queries, seconds),
              "shard_alone_ms": [quantiles(times) for times in per_shard],
              "slowest_shard_ms": split_by_kind(queries, slowest),
              "overhead_ms": quantiles([total - shard for total, shard in zip(seconds, slowest)]),
              "bytes_to_each_shard": statistics.fmean(sent),
              "bytes_from_each_shard": statistics.fmean(received)}
    return answers, result


def start_front_end(client, shard_paths, batch_interval=None):
    """python3 -m mirel.distributed.serve on the cluster; the process and its port."""
    command = [sys.executable, "-m", "mirel.distributed.serve", "--scheduler",
               client.scheduler.address, "--listen", "127.0.0.1:0", "--threads", "4"]
    if batch_interval is not None:
        command += ["--batch-interval", str(batch_interval)]
    for path in shard_paths:
        command += ["--shard", path]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    for raw in process.stderr:
        found = re.search(rb"listening on http://127\.0\.0\.1:(\d+)/", raw)
        if found:
            threading.Thread(target=lambda: [None for _ in process.stderr], daemon=True).start()
            return process, int(found.group(1))
    raise SystemExit("the HTTP front end did not start")


def measure_http(port, queries, kind):
    """Queries POSTed to the HTTP front end: the clip's WAV file, or its raw blocks."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    requests = []
    for query in queries:
        if kind == "blocks":
            requests.append((query["blocks"].astype("<u8").tobytes(),
                             {"Content-Type": "application/x-mirel-blocks"}))
        else:
            with open(query["path"], "rb") as file:
                requests.append((file.read(), {}))

    def post(body, headers):
        connection.request("POST", "/v1/identify", body=body, headers=headers)
        response = connection.getresponse()
        return response.status, json.loads(response.read())

    try:
        for body, headers in requests[:20]:
            post(body, headers)
        seconds, statuses = [], []
        for body, headers in requests:
            start = time.perf_counter()
            status, _ = post(body, headers)
            seconds.append(time.perf_counter() - start)
            statuses.append(status)
    finally:
        connection.close()
    return {"latency_ms": split_by_kind(queries, seconds),
            "statuses": {str(s): statuses.count(s) for s in set(statuses)},
            "mean_request_bytes": statistics.fmean(len(body) for body, _ in requests)}


def print_report(report, kind):
    part = report[kind]
    print(f"\nqueries as {kind}: nproc {report['nproc']}, {report['hours']:g} hours, "
          f"{report['shards']} shards, {report['queries']} queries of 10 s "
          f"({report['found_queries']} found, {report['queries'] - report['found_queries']} "
          "not found)")
    whole, sharded = part["whole"], part["sharded"]
    print("| where | memory | median ms | p99 ms | found median | not found median |")
    print("|---|---|---|---|---|---|")

    def row(name, memory, latency):
        missing = latency["not found"]["median"] if latency["not found"] else float("nan")
        print(f"| {name} | {memory} | {latency['all']['median']:.2f} | "
              f"{latency['all']['p99']:.2f} | {latency['found']['median']:.2f} | {missing:.2f} |")

    gb = 1 << 30
    row("one catalog, this process, one thread", f"{whole['resident_bytes'] / gb:.2f} GB",
        whole["latency_ms"])
    for index, alone in enumerate(sharded["shard_alone_ms"]):
        print(f"| shard {index} alone on its worker | "
              f"{report['worker_resident_bytes'][index] / gb:.2f} GB | {alone['median']:.2f} | "
              f"{alone['p99']:.2f} | | |")
    row("slowest shard per query", "", sharded["slowest_shard_ms"])
    row("ShardedCatalog.identify, end to end", "", sharded["latency_ms"])
    if part.get("http"):
        row("HTTP front end, end to end", "", part["http"]["latency_ms"])
    short = part.get("short_batches")
    if short:
        row(f"ShardedCatalog.identify, batch_interval {report['batch_interval']}", "",
            short["latency_ms"])
        if short.get("http"):
            row(f"HTTP front end, --batch-interval {report['batch_interval']}", "",
                short["http"]["latency_ms"])
    print(f"fan-out overhead (end to end minus slowest shard): median "
          f"{sharded['overhead_ms']['median']:.2f} ms, p99 {sharded['overhead_ms']['p99']:.2f} ms; "
          f"bytes to each shard {sharded['bytes_to_each_shard']:.0f}, from each "
          f"{sharded['bytes_from_each_shard']:.0f} per query")
    print(f"one catalog: right {part['right']} of {report['found_queries']}, false "
          f"{part['false']}; shards: right {part['shard_right']}, false {part['shard_false']}; "
          f"same matches: {part['same']} ({part['differing']} queries differ)")


def compare(queries, whole_answers, shard_answers):
    differing = [i for i, (a, b) in enumerate(zip(whole_answers, shard_answers)) if a != b]
    right, _, false = quality(queries, whole_answers)
    shard_right, _, shard_false = quality(queries, shard_answers)
    return {"same": not differing, "differing": len(differing), "right": right, "false": false,
            "shard_right": shard_right, "shard_false": shard_false,
            "differences": [{"query": queries[i]["path"], "whole": whole_answers[i],
                             "sharded": shard_answers[i]} for i in differing[:20]]}


def measure_fanout(options, counts, workers, queries):
    """End to end per query against shard counts of a small catalog: the cost
    of fanning out and merging, which grows with the shards, the work in each
    being small."""
    folder = os.path.join(options.dir, "fanout")
    os.makedirs(folder, exist_ok=True)
    cluster, client = start_cluster(workers)
    rows = [{"shards": count} for count in counts]
    settings = [("latency_ms", None)]
    if options.batch_interval is not None:
        settings.append(("short_batches_ms", options.batch_interval))  # Dask's after, not before
    try:
        for setting, interval in settings:
            mirel.distributed.shards.set_batching(client, interval)
            for row, count in zip(rows, counts):
                _, lists, _ = split_list(options.scale, options.fanout_hours, count, folder)
                paths = [os.path.join(folder, f"shard-{options.fanout_hours:g}h-{i}-of-{count}"
                                      ".mcat") for i in range(count)]
                for path, listing in zip(paths, lists):
                    build(options.mirel, path, listing)
                with mirel.distributed.ShardedCatalog(client, paths) as sharded:
                    identify = lambda q: sharded.identify(q["blocks"])  # noqa: E731
                    time_each(queries[:20], identify)
                    _, seconds = time_each(queries, identify)
                row[setting] = quantiles(seconds)
                print(f"fan-out to {count} shards on {workers} workers: {row}", flush=True)
    finally:
        client.close()
        cluster.close()
    return rows


def measure_short_batches(options, client, sharded, queries, kinds, report):
    """End to end again with the cluster's message batching at BATCH_INTERVAL."""
    mirel.distributed.shards.set_batching(client, options.batch_interval)
    front_end = None if options.no_http else start_front_end(client, sharded.paths,
                                                              options.batch_interval)
    try:
        for kind in kinds:
            def identify(query):
                clip, arguments = query_of(query, kind)
                return sharded.identify(clip, **arguments)

            time_each(queries[:20], identify)
            _, seconds = time_each(queries, identify)
            part = {"latency_ms": split_by_kind(queries, seconds)}
            if front_end:
                part["http"] = measure_http(front_end[1], queries, kind)
            report[kind]["short_batches"] = part
    finally:
        if front_end:
            front_end[0].terminate()
            front_end[0].wait(60)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", required=True, help="the scale set (make-scale-set.py --data)")
    parser.add_argument("--hours", type=float, required=True)
    parser.add_argument("--shards", type=int, default=4)
    parser.add_argument("--dir", required=True, help="where the catalogs are built and kept")
    parser.add_argument("--mirel", default="mirel", help="the mirel tool that builds them")
    parser.add_argument("--queries", type=int, default=760)
    parser.add_argument("--kinds", default="audio,blocks",
                        help="queries as audio (samples, four start phases), as blocks, or both")
    parser.add_argument("--no-http", action="store_true")
    parser.add_argument("--drop-whole", action="store_true",
                        help="delete the whole catalog once measured, before the shards are built "
                             "(half the disk)")
    parser.add_argument("--batch-interval", type=float, default=None,
                        help="also measure end to end with the cluster's batching at this many "
                             "seconds (ShardedCatalog's batch_interval)")
    parser.add_argument("--fanout", default="",
                        help="also: shard counts (1,2,4,...) of a FANOUT_HOURS catalog on "
                             "FANOUT_WORKERS workers, end to end per block query")
    parser.add_argument("--fanout-hours", type=float, default=10)
    parser.add_argument("--fanout-workers", type=int, default=8)
    parser.add_argument("--json")
    options = parser.parse_args()
    kinds = options.kinds.split(",")
    os.makedirs(options.dir, exist_ok=True)
    report = {"nproc": os.cpu_count(), "hours": options.hours, "shards": options.shards,
              "load_average": os.getloadavg()[0], "command": " ".join(sys.argv),
              "batch_interval": options.batch_interval}
    whole_list, shard_lists, counts = split_list(options.scale, options.hours, options.shards,
                                                 options.dir)
    whole = os.path.join(options.dir, f"whole-{options.hours:g}h.mcat")
    shard_paths = [os.path.join(options.dir, f"shard-{options.hours:g}h-{i}-of-{options.shards}"
                                ".mcat") for i in range(options.shards)]
    report["tracks_per_shard"] = counts
    report["build_seconds"] = {"whole": build(options.mirel, whole, whole_list)}
    queries = load_queries(options.scale, options.queries)
    report["queries"] = len(queries)
    report["found_queries"] = sum(1 for q in queries if q["track"] is not None)
    whole_answers = {}
    for kind in kinds:
        whole_answers[kind], measured = measure_whole(whole, queries, kind)
        report[kind] = {"whole": measured}
        print(f"one catalog, {kind}: {measured['latency_ms']['all']}", flush=True)
    if options.drop_whole:
        for leftover in (whole, whole + ".index", whole + "-wal", whole + "-shm", whole + ".done"):
            if os.path.exists(leftover):
                os.remove(leftover)
    report["build_seconds"]["shards"] = [build(options.mirel, path, listing)
                                         for path, listing in zip(shard_paths, shard_lists)]
    print(f"built: {report['build_seconds']}", flush=True)
    cluster, client = start_cluster(options.shards)
    try:
        start = time.perf_counter()
        sharded = mirel.distributed.ShardedCatalog(client, shard_paths)
        report["shards_open_seconds"] = time.perf_counter() - start
        report["shard_stats"] = sharded.shard_stats
        front_end = None if options.no_http else start_front_end(client, shard_paths)
        for kind in kinds:
            answers, report[kind]["sharded"] = measure_shards(client, sharded, queries, kind)
            if front_end:
                report[kind]["http"] = measure_http(front_end[1], queries, kind)
            report[kind].update(compare(queries, whole_answers[kind], answers))
        if front_end:
            front_end[0].terminate()
            front_end[0].wait(60)
            front_end = None
        if options.batch_interval is not None:
            measure_short_batches(options, client, sharded, queries, kinds, report)
        memory = client.run(worker_resident)
        report["worker_resident_bytes"] = [memory[home] for home in sharded.homes]
        sharded.close()
    finally:
        client.close()
        cluster.close()
    if options.fanout:
        report["fanout"] = measure_fanout(options, [int(n) for n in options.fanout.split(",")],
                                          options.fanout_workers, queries[:200])
    for kind in kinds:
        print_report(report, kind)
    for row in report.get("fanout", []):
        short = row.get("short_batches_ms")
        print(f"| {row['shards']} shards on {options.fanout_workers} workers | "
              f"{row['latency_ms']['median']:.2f} | {row['latency_ms']['p99']:.2f} | " +
              (f"{short['median']:.2f} | {short['p99']:.2f} |" if short else ""))
    if options.json:
        with open(options.json, "w") as out:
            json.dump(report, out, indent=1, default=str)


if __name__ == "__main__":
    main()
