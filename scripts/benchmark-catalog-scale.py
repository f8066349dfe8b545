#!/usr/bin/python3
"""Measures the catalog at 10, 100 and 1,000 hours (or the sizes given) through
the tool: the files' size against the raw blocks, adding every track with all
cores (time, peak memory), opening, identifying 10 s clips one at a time on
one thread (clips of catalog tracks and clips in no track of the catalog
apart, and the two mixed), the resident memory of the process while it
answers, the wall time of a one-shot `mirel identify CATALOG clip.wav`, and
the answers: right, wrong, missed, false.

The hash files come from scale_set.py (real fingerprints of free music and
generated unrelated tracks, made once with a fixed seed and shared): a
catalog of H hours is lists/catalog-Hh.txt of the data directory.

Timing and memory while answering: `mirel serve CATALOG --threads 1` holds
the catalog open; each clip (WAV, decoded and fingerprinted at four start
phases by the service, as `mirel identify` does) is posted on one
connection, one after the other, and the service's own time of each request
is read from its access log. The resident memory (VmRSS, and VmHWM: the
most since the service started) is read from /proc after the last answer:
the memory of a process that opened the catalog and answered, without that
of adding. Opening is the time from starting the service to its listening.

    scripts/benchmark-catalog-scale.py [--hours 10,100,1000] [--data build/scale]
        [--mirel PATH] [--found 660] [--not-found 100] [--quality]

Run sizes of 1,000 hours and more on an otherwise idle machine: a
catalog of 10,000 hours is 576 million blocks. Results of every size run so
far are kept in RESULTS/results.json (default DATA/results) (a size run again replaces its
row); --summary prints their table without running anything.
"""
import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import time

import numpy as np

import identification_set as ev
import scale_set


def nproc():
    return len(os.sched_getaffinity(0))


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--hours", default="10,100,1000",
                   help="catalog sizes in hours, comma-separated (at least the real hours)")
    p.add_argument("--mirel", default=os.path.join(ev.ROOT, "build", "release", "tools", "mirel"))
    p.add_argument("--data", default=os.path.join(ev.ROOT, "build", "scale"),
                   help="the scale hash files (scale_set.py; made or checked here)")
    p.add_argument("--catalogs", default=None,
                   help="directory for the catalogs (default: DATA/catalogs)")
    p.add_argument("--results", default=None,
                   help="directory for results.json and the service logs (default: DATA/results)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--add-jobs", type=int, default=nproc(), help="catalog add -j (default: every core)")
    p.add_argument("-j", "--jobs", type=int, default=ev.default_jobs(),
                   help="jobs for preparing and for the --quality run")
    p.add_argument("--found", type=int, default=660, help="timed 10 s clips of catalog tracks")
    p.add_argument("--not-found", type=int, default=100, help="timed 10 s clips in no catalog track")
    p.add_argument("--oneshots", type=int, default=10, help="one-shot `mirel identify` runs")
    p.add_argument("--quality", action="store_true",
                   help="also the whole evaluation (every clip, degradation and length)")
    p.add_argument("--keep", action="store_true", help="keep each catalog once measured")
    p.add_argument("--reuse", action="store_true", help="measure a catalog already built (no add)")
    p.add_argument("--summary", action="store_true", help="print the table of the kept results only")
    return p.parse_args()


def timed_queries(manifest, eval_work, found, not_found, seed):
    """The timed clips: (paths, clips), `found` of catalog tracks and
    `not_found` held out, each a seeded draw of (clip, degradation) pairs."""
    degradations = [d for d, _ in ev.DEGRADATIONS]
    rng = np.random.default_rng(seed)
    chosen = []
    for held_out, count in ((False, found), (True, not_found)):
        clips = [c for c in manifest["clips"] if c["held_out"] == held_out]
        pairs = [(c, d) for c in clips for d in degradations]
        for i in rng.permutation(len(pairs))[:count]:
            chosen.append(pairs[i])
    return [ev.clip_path(eval_work, c, d) for c, d in chosen], [c for c, _ in chosen]


class Service:
    """`mirel serve CATALOG --threads 1` on a free loopback port."""

    def __init__(self, mirel, catalog, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        start = time.perf_counter()
        self.process = subprocess.Popen([mirel, "serve", catalog, "--listen", "127.0.0.1:0", "--threads", "1",
                                         "--max-query", "600"], stdout=subprocess.DEVNULL, stderr=self.log)
        self.port = None
        while self.port is None:
            if self.process.poll() is not None:
                raise RuntimeError("mirel serve ended: " + open(log_path, errors="replace").read()[-2000:])
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", open(log_path, errors="replace").read())
            if found:
                self.port = int(found.group(1))
            else:
                time.sleep(0.002)
        self.open_seconds = time.perf_counter() - start
        self.memory_open = self.memory()
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)

    def identify(self, path):
        with open(path, "rb") as f:
            body = f.read()
        start = time.perf_counter()
        self.connection.request("POST", "/v1/identify", body=body, headers={"Content-Type": "audio/wav"})
        response = self.connection.getresponse()
        answer = json.loads(response.read())
        return answer, time.perf_counter() - start

    def memory(self):
        """VmRSS and VmHWM of the service in kB."""
        figures = {}
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    figures[key] = int(value.split()[0])
        return figures

    def service_times(self):
        """Seconds of each identify request, from the access log, in order."""
        times = []
        for line in open(self.log_path, errors="replace"):
            found = re.search(r" POST /v1/identify 200 ([0-9.]+) ms$", line.rstrip())
            if found:
                times.append(float(found.group(1)) / 1000)
        return times

    def stop(self):
        self.connection.close()
        self.process.terminate()
        self.process.wait(timeout=60)
        self.log.close()


def answer_queries(mirel, catalog, paths, clips, truth, log_path):
    """Identifies each clip through the service: the figures of one size."""
    service = Service(mirel, catalog, log_path)
    try:
        answers, client = [], []
        for path in paths:
            answer, seconds = service.identify(path)
            answers.append(answer)
            client.append(seconds)
        memory = service.memory()
        inside = service.service_times()
    finally:
        service.stop()
    if len(inside) != len(paths):
        inside = client   # an access log that does not match: the client's times
    counts = {k: 0 for k in ("right", "offset_ok", "wrong", "miss", "false", "none", "shared", "error")}
    failures = []   # every answer that is not right at its offset, nor rightly empty
    for path, clip, answer in zip(paths, clips, answers):
        verdict = ev.judge(clip, answer, truth)
        counts[verdict["status"]] += 1
        counts["offset_ok"] += verdict["offset_ok"]
        if verdict["status"] not in ("none", "shared") and not verdict["offset_ok"]:
            first = (answer.get("matches") or [{}])[0]
            failures.append({"query": path, "status": verdict["status"], "track": clip["track"],
                             "offset": clip["offset"], "repeated": verdict["repeated"],
                             "answer": first.get("track"), "answer_offset": first.get("offset"),
                             "score": first.get("score"), "evidence": first.get("evidence")})
    found = [t for t, c in zip(inside, clips) if not c["held_out"]]
    missing = [t for t, c in zip(inside, clips) if c["held_out"]]
    return {"open_seconds": service.open_seconds, "open_memory_kb": service.memory_open,
            "answering_memory_kb": memory, "found": ev.time_summary(found),
            "not_found": ev.time_summary(missing), "mix": ev.time_summary(inside),
            "client_mix": ev.time_summary(client), "answers": counts, "failures": failures,
            "found_clips": len(found), "not_found_clips": len(missing)}


def one_shots(mirel, catalog, paths, count):
    """Wall time and peak memory of `mirel identify CATALOG clip -j 1` over
    `count` clips, found and not found alike."""
    step = max(1, len(paths) // max(1, count))
    seconds, peaks = [], []
    for path in paths[::step][:count]:
        wall, _, peak = ev.timed([mirel, "identify", catalog, path, "--json", "-j", "1"], memory=True)
        seconds.append(wall)
        peaks.append(peak or 0)
    summary = ev.time_summary(seconds)
    summary["max_ms"] = 1000 * max(seconds)
    summary["min_ms"] = 1000 * min(seconds)
    summary["peak_kb"] = max(peaks)
    return summary


def load_results(path):
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return {"rows": []}


def save_row(path, row):
    results = load_results(path)
    rows = [r for r in results["rows"] if r["hours"] != row["hours"]] + [row]
    results = {"rows": sorted(rows, key=lambda r: r["hours"])}
    with open(path + ".part", "w") as f:
        json.dump(results, f, indent=1)
    os.replace(path + ".part", path)


def main():
    args = arguments()
    results_dir = args.results or os.path.join(args.data, "results")
    results_path = os.path.join(results_dir, "results.json")
    if args.summary:
        print_summary(load_results(results_path)["rows"])
        return
    hours = [float(h) for h in args.hours.split(",")]
    if not os.access(args.mirel, os.X_OK):
        sys.exit(f"{args.mirel}: no mirel tool there (build it: make run, or give --mirel)")
    ev.ensure_packages()
    manifest, prints, description = scale_set.prepare(args.mirel, args.data, hours, args.seed, args.jobs)
    eval_work = description["evaluation"]
    truth = ev.Truth(prints)
    sizes = {s["hours"]: s for s in description["sizes"]}
    paths, clips = timed_queries(manifest, eval_work, args.found, args.not_found, args.seed)
    catalogs = args.catalogs or os.path.join(args.data, "catalogs")
    os.makedirs(catalogs, exist_ok=True)
    os.makedirs(results_dir, exist_ok=True)

    print(f"nproc {nproc()}; real tracks {description['real_tracks']} "
          f"({description['real_blocks'] / scale_set.BLOCKS_PER_HOUR:.2f} h); catalog add -j {args.add_jobs}; "
          f"{args.found} + {args.not_found} clips of 10 s timed one at a time on one thread")
    for h in hours:
        size = sizes[h]
        catalog = os.path.join(catalogs, f"catalog-{h:g}h.mcat")
        add_seconds, add_peak = None, None
        if not args.reuse:
            ev.log(f"{h:g} h: adding {size['tracks']} tracks")
            add_seconds, add_peak = add_catalog(args.mirel, catalog, size["lists"]["all"], args.add_jobs)
        stats = ev.catalog_stats(args.mirel, catalog)
        blocks = stats.get("blocks")
        on_disk = ev.catalog_bytes(catalog)
        ev.log(f"{h:g} h: answering {len(paths)} clips")
        answered = answer_queries(args.mirel, catalog, paths, clips, truth,
                                  os.path.join(results_dir, f"serve-{h:g}h.log"))
        ev.log(f"{h:g} h: one-shot identify")
        oneshot = one_shots(args.mirel, catalog, paths, args.oneshots)
        row = {"hours": h, "tracks": stats.get("tracks"), "blocks": blocks,
               "raw_bytes": blocks * 8 if blocks else None, "catalog_bytes": on_disk,
               "ratio": on_disk / (blocks * 8) if blocks else None,
               "add_seconds": add_seconds, "add_peak_kb": add_peak, "add_jobs": args.add_jobs,
               "oneshot": oneshot, "stats": stats, "command": " ".join(sys.argv), "nproc": nproc(),
               "measured": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), **answered}
        if args.quality:
            print(f"\nquality with {h:g} hours in the catalog:")
            row["quality"] = ev.evaluate(args.mirel, catalog, eval_work, manifest, truth, prints, args.jobs,
                                         timing_sample=0, failures=10)
        print_row(row)
        if not args.keep:
            ev.remove_catalog(catalog)
        save_row(results_path, row)
    print_summary(load_results(results_path)["rows"])


def add_catalog(mirel, catalog, listing, jobs):
    """A new catalog of the hash files listed (`catalog add --list`), timed,
    with its peak memory: (seconds, peak kB)."""
    ev.remove_catalog(catalog)
    seconds, done, peak = ev.timed([mirel, "catalog", "add", catalog, "--list", listing, "-j", str(jobs), "-q"],
                                   memory=True)
    if done.returncode != 0:
        raise RuntimeError("mirel catalog add failed (exit %d): %s" % (
            done.returncode, done.stderr.decode(errors="replace").strip()[-2000:]))
    return seconds, peak


def mb(kb):
    return "-" if kb is None else f"{kb / 1024:,.0f}"


def gb_or_mb(size_bytes):
    return f"{size_bytes / 1e9:.2f} GB" if size_bytes >= 1e9 else f"{size_bytes / 1e6:.0f} MB"


def print_row(row):
    a = row["answers"]
    add = "-" if row["add_seconds"] is None else f"{row['add_seconds']:.1f} s"
    print(f"\n{row['hours']:g} h: {row['tracks']} tracks, {row['blocks']} blocks; "
          f"files {gb_or_mb(row['catalog_bytes'])} = {row['ratio']:.2f} x the raw blocks; add {add} "
          f"(peak {mb(row['add_peak_kb'])} MB); open {1000 * row['open_seconds']:.0f} ms; "
          f"found median {row['found']['median_ms']:.1f} / p99 {row['found']['p99_ms']:.1f} ms; "
          f"not found {row['not_found']['median_ms']:.1f} / {row['not_found']['p99_ms']:.1f} ms; "
          f"mix {row['mix']['median_ms']:.1f} / {row['mix']['p99_ms']:.1f} ms; "
          f"answering VmRSS {mb(row['answering_memory_kb'].get('VmRSS'))} MB, "
          f"VmHWM {mb(row['answering_memory_kb'].get('VmHWM'))} MB; one-shot median "
          f"{row['oneshot']['median_ms']:.0f} ms, {row['oneshot']['min_ms']:.0f}-{row['oneshot']['max_ms']:.0f} ms; "
          f"right {a['right']}/{row['found_clips']} ({a['offset_ok']} offset ok, "
          f"{sum(1 for f in row.get('failures', []) if f['status'] == 'right' and f['repeated'])} at a repeat "
          f"of the passage), wrong {a['wrong']}, "
          f"missed {a['miss']}, false {a['false']}/{row['not_found_clips']}", flush=True)


def print_summary(rows):
    """One line per size, as docs/catalog.md shows it."""
    print(f"\nnproc {nproc()}")
    print("| hours | tracks | catalog + index | × raw blocks | add (all cores) | add peak | open "
          "| found median / p99 | not found median / p99 | mix median / p99 | answering VmRSS / VmHWM "
          "| one-shot identify median (range) | right / wrong / missed | false |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        a = r["answers"]
        add = "-" if r["add_seconds"] is None else f"{r['add_seconds']:.{0 if r['add_seconds'] >= 10 else 1}f} s"
        m = r["answering_memory_kb"]
        print(f"| {r['hours']:,g} | {r['tracks']:,} | {gb_or_mb(r['catalog_bytes'])} | {r['ratio']:.2f} | {add} "
              f"| {mb(r['add_peak_kb'])} MB | {1000 * r['open_seconds']:.0f} ms "
              f"| {r['found']['median_ms']:.1f} / {r['found']['p99_ms']:.1f} ms "
              f"| {r['not_found']['median_ms']:.1f} / {r['not_found']['p99_ms']:.1f} ms "
              f"| {r['mix']['median_ms']:.1f} / {r['mix']['p99_ms']:.1f} ms "
              f"| {mb(m.get('VmRSS'))} / {mb(m.get('VmHWM'))} MB "
              f"| {r['oneshot']['median_ms']:.0f} ms ({r['oneshot']['min_ms']:.0f}–{r['oneshot']['max_ms']:.0f}) "
              f"| {a['right']} / {a['wrong']} / {a['miss']} of {r['found_clips']} "
              f"| {a['false']} of {r['not_found_clips']} |")


if __name__ == "__main__":
    main()
