#!/usr/bin/python3
"""Times `mirel identify` on one thread for clips found at their own speed
and for clips in no track of the catalog, with the speed search on (the
default --max-speed) and off (--max-speed 0), side by side in one run.

    scripts/time-speed-search.py --catalog CATALOG [--work build/evaluation]
        [--clips build/scale/evaluation] [--found 60] [--not-found 60]

Found clips: a seeded sample of the evaluation's catalog clips over its ten
degradations (clean, MP3, GSM, telephone, noise at 5 and 0 dB, speed +2 %
and -3 %, ...), which the search finds without assumed speeds. Not found:
a seeded sample of its held-out clips over those degradations and the
harder kinds of --hard (speed and pitch changes, loud noise, ...), every
search on. Each clip's time is the in-process time of identification_set's
per_query_times: the query alone and repeated in one run, the difference
over the extra runs, so that start-up and opening the catalog cancel out.
"""
import argparse
import json
import os
import random

import hard_kinds
import identification_set as ev


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--mirel", default=os.path.join(ev.ROOT, "build", "release", "tools", "mirel"))
    p.add_argument("--catalog", required=True)
    p.add_argument("--work", default=os.path.join(ev.ROOT, "build", "evaluation"),
                   help="the evaluation's work directory (its manifest and harder kinds)")
    p.add_argument("--clips", default=None,
                   help="the directory whose clips/ holds the ten degradations (default: WORK)")
    p.add_argument("--found", type=int, default=60)
    p.add_argument("--not-found", type=int, default=60)
    p.add_argument("--repeats", type=int, default=11)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--results", help="write the figures as JSON here")
    return p.parse_args()


def main():
    args = arguments()
    with open(os.path.join(args.work, "manifest.json")) as f:
        manifest = json.load(f)
    clips_root = args.clips or args.work
    rng = random.Random(args.seed)
    inside = [c for c in manifest["clips"] if not c["held_out"]]
    outside = [c for c in manifest["clips"] if c["held_out"]]
    plain = [d for d, _ in ev.DEGRADATIONS]
    found = [ev.clip_path(clips_root, rng.choice(inside), rng.choice(plain)) for _ in range(args.found)]
    kinds = plain + [k[0] for k in hard_kinds.HARD_KINDS]
    missing = []
    for _ in range(args.not_found):
        clip, kind = rng.choice(outside), rng.choice(kinds)
        missing.append(ev.clip_path(clips_root, clip, kind) if kind in plain
                       else hard_kinds.hard_path(args.work, clip, kind))
    results = {"command": " ".join(os.sys.argv), "nproc": os.cpu_count()}
    for name, paths in (("found", found), ("not found", missing)):
        for speed in (None, 0):
            args_speed = [] if speed is None else ["--max-speed", "0"]
            times = []
            for path in paths:
                once, _, _ = ev.timed([args.mirel, "identify", args.catalog, path, "--json", "-j", "1",
                                       *args_speed])
                many, _, _ = ev.timed([args.mirel, "identify", args.catalog, *([path] * args.repeats),
                                       "--json", "-j", "1", *args_speed])
                times.append(max(0.0, (many - once) / (args.repeats - 1)))
            summary = ev.time_summary(times)
            label = f"{name}, {'speed search on' if speed is None else '--max-speed 0'}"
            results[label] = summary
            print(f"| {label} | {summary['count']} | {summary['median_ms']:.1f} | {summary['p99_ms']:.1f} |",
                  flush=True)
    if args.results:
        with open(args.results, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
