#!/usr/bin/python3
"""Measures the catalog at 10, 100 and 1,000 hours (or the sizes given):
the file's size against the raw blocks, the time and peak memory of adding
every track with all cores, the in-process time of identifying 10 s clips on
one thread (median, p99), the wall time and peak memory of a one-shot
`mirel identify CATALOG clip.wav`, and the identification quality of the
evaluation set with those hours in the catalog.

Each catalog holds the evaluation's catalog tracks (real fingerprints, about
4.5 hours) and as many generated tracks as the size needs. A generated track
is a real track's blocks XOR-ed with a mask of its own that has exactly four
bits set in each byte: it keeps the real track's statistics (how often each
sub-word occurs, how blocks follow each other) but flips half of every
byte, so it stays at least 0.45 bit error rate from its source at any shift
and no clip of real audio belongs to it. Generated hash files are made once
and reused by every size, and made again when the real ones change.

    scripts/benchmark-catalog-scale.py [--hours 10,100,1000] [--mirel PATH]
        [--work build/scale] [--evaluation-work build/evaluation]

A quick run: --hours 10,20 --latency-sample 30 takes a few minutes. The
1,000-hour run writes about 460 MB of hash files and a catalog of up to
about 1.8 GB, and adds with every core: run it on an otherwise idle machine.
"""
import argparse
import hashlib
import json
import os
import shutil
import sys

import numpy as np

import identification_set as ev

SECONDS_PER_HOUR = 3600.0
FOUR_BIT_BYTES = np.array([b for b in range(256) if bin(b).count("1") == 4], dtype=np.uint8)


def nproc():
    return len(os.sched_getaffinity(0))


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--hours", default="10,100,1000",
                   help="catalog sizes in hours, comma-separated (at least the real hours)")
    p.add_argument("--mirel", default=os.path.join(ev.ROOT, "build", "release", "tools", "mirel"))
    p.add_argument("--work", default=os.path.join(ev.ROOT, "build", "scale"),
                   help="directory for generated hash files, catalogs and results")
    p.add_argument("--evaluation-work", default=os.path.join(ev.ROOT, "build", "evaluation"),
                   help="the evaluation's directory (clips and real hash files; made if missing)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--add-jobs", type=int, default=nproc(), help="catalog add -j (default: every core)")
    p.add_argument("-j", "--jobs", type=int, default=ev.default_jobs(),
                   help="identify -j for the quality run, and jobs for preparing")
    p.add_argument("--latency-sample", type=int, default=100,
                   help="10 s clips timed one by one (in-process and one-shot)")
    p.add_argument("--repeats", type=int, default=11, help="runs of each timed query in one process")
    p.add_argument("--no-quality", action="store_true", help="skip the quality evaluation")
    p.add_argument("--remove", action="store_true", help="remove each catalog once measured")
    return p.parse_args()


def generate_tracks(folder, sources, count, seed):
    """`count` generated hash files in `folder` (kept between runs), each
    from one of the `sources` (name, path) in turn: (paths, blocks)."""
    digest = hashlib.sha256(str(seed).encode())
    for name, source in sources:
        with open(source, "rb") as f:
            digest.update(name.encode() + b"\0" + f.read())
    stamp = os.path.join(folder, "sources.sha256")
    if not os.path.exists(stamp) or open(stamp).read() != digest.hexdigest():
        shutil.rmtree(folder, ignore_errors=True)   # made from other fingerprints
    os.makedirs(folder, exist_ok=True)
    with open(stamp, "w") as f:
        f.write(digest.hexdigest())
    paths, blocks_total = [], 0
    headers = {}
    made = 0
    for index in range(count):
        name, source = sources[index % len(sources)]
        path = os.path.join(folder, "synthetic-%06d.mra1" % index)
        paths.append(path)
        if source not in headers:
            with open(source, "rb") as f:
                headers[source] = (f.read(68), ev.read_blocks(source))
        header, blocks = headers[source]
        blocks_total += len(blocks)
        if os.path.exists(path) and os.path.getsize(path) == 68 + blocks.size:
            continue
        mask = np.random.default_rng([seed, index]).choice(FOUR_BIT_BYTES, 8)
        ev.write_hash_file(path + ".part", header, np.bitwise_xor(blocks, mask))
        os.replace(path + ".part", path)
        made += 1
    if made:
        ev.log(f"generated {made} hash files")
    return paths, blocks_total


def plan_sizes(hours, real_blocks, sources, source_blocks):
    """For each size, the number of generated tracks that brings the catalog
    to at least that many hours."""
    per_hour = SECONDS_PER_HOUR * ev.BLOCKS_PER_SECOND
    plans = []
    for h in hours:
        need = h * per_hour - real_blocks
        count, blocks = 0, 0
        while blocks < need:
            blocks += source_blocks[count % len(sources)]
            count += 1
        plans.append((h, count))
    return plans


def measure_latency(mirel, catalog, queries, repeats):
    inside, oneshot = ev.per_query_times(mirel, catalog, queries, repeats)
    _, done, peak_one = ev.timed([mirel, "identify", catalog, queries[0], "--json", "-j", "1"], memory=True)
    return ev.time_summary(inside), ev.time_summary(oneshot), max(oneshot), peak_one


def batch_memory(mirel, catalog, queries, jobs):
    seconds, done, peak = ev.timed([mirel, "identify", catalog, *queries, "--json", "-j", str(jobs)],
                                   memory=True)
    return seconds, peak


def main():
    args = arguments()
    hours = [float(h) for h in args.hours.split(",")]
    if not os.access(args.mirel, os.X_OK):
        sys.exit(f"{args.mirel}: no mirel tool there (build it: make run, or give --mirel)")
    ev.ensure_packages()
    os.makedirs(args.work, exist_ok=True)
    eval_work = args.evaluation_work
    os.makedirs(eval_work, exist_ok=True)
    manifest = ev.prepare_set(eval_work, args.seed, jobs=args.jobs)
    prints = ev.fingerprint_tracks(args.mirel, eval_work, manifest, args.jobs)
    truth = ev.Truth(prints)

    real = [prints[t["name"]] for t in manifest["tracks"] if not t["held_out"]]
    real_blocks = sum(len(truth.blocks[t["name"]]) for t in manifest["tracks"] if not t["held_out"])
    sources = sorted(prints.items())
    source_blocks = [len(truth.blocks[name]) for name, _ in sources]
    plans = plan_sizes(hours, real_blocks, sources, source_blocks)
    synthetic, _ = generate_tracks(os.path.join(args.work, "synthetic"), sources,
                                   max(count for _, count in plans), args.seed)

    clips = [c for c in manifest["clips"]]
    rng = np.random.default_rng(args.seed)
    timed_clips = [clips[i] for i in rng.permutation(len(clips))[:args.latency_sample]]
    degradations = [d for d, _ in ev.DEGRADATIONS]
    latency_queries = [ev.clip_path(eval_work, c, degradations[n % len(degradations)])
                       for n, c in enumerate(timed_clips)]
    clean_queries = [ev.clip_path(eval_work, c, "clean") for c in clips]

    print(f"nproc {nproc()}; real tracks {len(real)} ({real_blocks / 57600:.2f} h); "
          f"catalog add -j {args.add_jobs}; identify timing on one thread, "
          f"{len(latency_queries)} clips of 10 s over every degradation, warm page cache")
    rows = []
    for h, count in plans:
        catalog = os.path.join(args.work, f"catalog-{h:g}h.mcat")
        inputs = real + synthetic[:count]
        ev.log(f"{h:g} h: adding {len(inputs)} tracks")
        add_seconds, add_peak = ev.build_catalog(args.mirel, catalog, inputs, args.add_jobs)
        stats = ev.catalog_stats(args.mirel, catalog)
        blocks = stats.get("blocks")
        size = ev.catalog_bytes(catalog)
        ev.log(f"{h:g} h: timing")
        inside, oneshot, oneshot_max, peak_one = measure_latency(args.mirel, catalog, latency_queries,
                                                                 args.repeats)
        batch_seconds, batch_peak = batch_memory(args.mirel, catalog, clean_queries, args.jobs)
        row = {"hours": h, "tracks": len(inputs), "blocks": blocks,
               "raw_bytes": blocks * 8 if blocks else None, "catalog_bytes": size,
               "ratio": size / (blocks * 8) if blocks else None,
               "add_seconds": add_seconds, "add_peak_kb": add_peak,
               "identify": inside, "oneshot": oneshot, "oneshot_max_s": oneshot_max,
               "oneshot_peak_kb": peak_one, "batch_queries": len(clean_queries), "batch_jobs": args.jobs,
               "batch_seconds": batch_seconds, "batch_peak_kb": batch_peak, "stats": stats}
        print_row(row)
        if not args.no_quality:
            print(f"\nquality with {h:g} hours in the catalog:")
            row["quality"] = ev.evaluate(args.mirel, catalog, eval_work, manifest, truth, prints, args.jobs,
                                         timing_sample=0, failures=10)
        rows.append(row)
        if args.remove:
            ev.remove_catalog(catalog)
        with open(os.path.join(args.work, "results.json"), "w") as f:
            json.dump({"command": " ".join(sys.argv), "nproc": nproc(), "rows": rows}, f, indent=1)
    print_summary(rows)


def mb(kb_or_bytes, kb=False):
    if kb_or_bytes is None:
        return "-"
    return f"{kb_or_bytes / 1024:.0f}" if kb else f"{kb_or_bytes / 1e6:.0f}"


def print_row(row):
    ratio = f"{row['ratio']:.2f}" if row["ratio"] else "-"
    print(f"\n{row['hours']:g} h: {row['tracks']} tracks, {row['blocks']} blocks; "
          f"file {mb(row['catalog_bytes'])} MB = {ratio} x the raw blocks; "
          f"add {row['add_seconds']:.1f} s, peak {mb(row['add_peak_kb'], True)} MB; "
          f"identify median {row['identify']['median_ms']:.1f} ms, p99 {row['identify']['p99_ms']:.1f} ms; "
          f"one-shot median {row['oneshot']['median_ms']:.0f} ms, max {1000 * row['oneshot_max_s']:.0f} ms, "
          f"peak {mb(row['oneshot_peak_kb'], True)} MB; {row['batch_queries']} queries -j {row['batch_jobs']} "
          f"in {row['batch_seconds']:.1f} s, peak {mb(row['batch_peak_kb'], True)} MB")


def quality_figures(row):
    """(lowest right-first share of 10 s clips with its degradation, right
    share of 3 s clips, false matches) of a size's evaluation, or None."""
    quality = row.get("quality")
    if not quality:
        return None
    table = quality["table"]
    lowest = min((percent_of(v), k) for k, v in table.items() if not k.endswith(" 3s"))
    rights = sum(v["right"] for k, v in table.items() if k.endswith(" 3s"))
    total = sum(v["clips"] for k, v in table.items() if k.endswith(" 3s"))
    met = sum(1 for g in quality["goals"] if g["goal"].startswith("10 s") and g["met"])
    return (f"{lowest[0]:.1f} % ({lowest[1]})", f"{ev.percent(rights, total):.1f} %",
            str(sum(v["false"] for v in table.values())), f"{met} of {len(ev.DEGRADATIONS)}")


def print_summary(rows):
    """One line per measure, one column per size, with the goal."""
    measures = [
        ("tracks", "", lambda r: str(r["tracks"])),
        ("blocks", "", lambda r: str(r["blocks"])),
        ("catalog on disk (MB)", "", lambda r: mb(r["catalog_bytes"])),
        ("catalog / raw blocks", "<= 4", lambda r: f"{r['ratio']:.2f}" if r["ratio"] else "-"),
        ("catalog add, all cores (s)", "<= 300", lambda r: f"{r['add_seconds']:.1f}"),
        ("catalog add peak memory (MB)", "<= 2048", lambda r: mb(r["add_peak_kb"], True)),
        ("identify 10 s clip, one thread, median (ms)", "<= 20", lambda r: f"{r['identify']['median_ms']:.1f}"),
        ("identify 10 s clip, one thread, p99 (ms)", "<= 100", lambda r: f"{r['identify']['p99_ms']:.1f}"),
        ("one-shot identify wall time, median (ms)", "", lambda r: f"{r['oneshot']['median_ms']:.0f}"),
        ("one-shot identify wall time, max (ms)", "<= 1000", lambda r: f"{1000 * r['oneshot_max_s']:.0f}"),
        ("one-shot identify peak memory (MB)", "<= 2048", lambda r: mb(r["oneshot_peak_kb"], True)),
        ("identify of all clean clips with -j N, peak memory (MB)", "<= 2048",
         lambda r: mb(r["batch_peak_kb"], True)),
    ]
    quality = [
        ("10 s degradations at their right-first goal", "all", 3),
        ("lowest right first, 10 s clips", "", 0),
        ("right first, 3 s clips, all degradations", ">= 95 %", 1),
        ("false matches on held-out clips", "0", 2),
    ]
    print("\n| measure | goal | " + " | ".join(f"{r['hours']:g} h" for r in rows) + " |")
    print("|---|---|" + "---:|" * len(rows))
    for name, goal, figure in measures:
        print(f"| {name} | {goal} | " + " | ".join(figure(r) for r in rows) + " |")
    figures = [quality_figures(r) for r in rows]
    if any(figures):
        for name, goal, index in quality:
            print(f"| {name} | {goal} | " + " | ".join(f[index] if f else "-" for f in figures) + " |")


def percent_of(row):
    return ev.percent(row["right"], row["clips"])


if __name__ == "__main__":
    main()
