#!/usr/bin/python3
"""Measures how well `mirel identify` names the track and the position of
degraded clips, and that it names nothing for clips of tracks it does not
hold.

Builds a catalog from free music in Debian packages (about 5.3 hours of game
soundtracks), holds 15 % of the tracks out, cuts 10 s clips at seeded random
offsets (3 per catalog track, 4 per held-out track), degrades each in ten
ways with ffmpeg and sox, and prints per degradation: the share identified
with the right track first, wrong tracks, misses, the offset within 0.25 s,
false matches on held-out clips and the in-process query time on one thread
(median, p99); the same for 3 s clips (the first 3 s of the same clips).
--hard adds harder kinds made from the same tracks at the same offsets
(scripts/hard_kinds.py: speed and pitch changes, loud noise and speech, a
phone across a room, 5 s noisy clips, clipping, EQ, dropouts, AM radio,
Opus at 8 kbit/s), each against its own goal.
--calibrate adds the score distributions of true and false candidates
(--top 5 --min-score 0 --min-evidence 0) and the lowest threshold that no
false one reaches.

    scripts/evaluate-identification.py [--mirel build/release/tools/mirel]
        [--work build/evaluation] [--calibrate] [-j N]

Run as root it installs what it needs (scripts/evaluation-packages.txt).
Everything it makes stays in the work directory; a second run reuses the
clips and hash files.
"""
import argparse
import json
import os
import sys

import hard_kinds
import identification_set as ev


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--mirel", default=os.path.join(ev.ROOT, "build", "release", "tools", "mirel"),
                   help="the mirel tool (default: build/release/tools/mirel)")
    p.add_argument("--work", default=os.path.join(ev.ROOT, "build", "evaluation"),
                   help="directory for clips, hash files, the catalog and results")
    p.add_argument("--catalog", help="identify against this catalog instead of building one "
                   "(it must hold the catalog tracks under their names)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--clips-per-track", type=int, default=3)
    p.add_argument("--held-out-clips", type=int, default=4)
    p.add_argument("--held-out-share", type=float, default=0.15)
    p.add_argument("-j", "--jobs", type=int, default=ev.default_jobs(),
                   help="parallel jobs for preparing and for identify -j")
    p.add_argument("--timing-sample", type=int, default=20,
                   help="clips timed one by one per degradation and length (0: none)")
    p.add_argument("--repeats", type=int, default=11,
                   help="runs of each timed query in one process (the time is the difference)")
    p.add_argument("--calibrate", action="store_true",
                   help="also print the score distributions of true and false candidates")
    p.add_argument("--ceiling", action="store_true",
                   help="also compare every clip with its own track (what the fingerprint allows)")
    p.add_argument("--chance", action="store_true",
                   help="also search every offset of the catalog's tracks for each held-out clip")
    p.add_argument("--ceiling-only", action="store_true", help="only the comparison with --ceiling")
    p.add_argument("--failures", type=int, default=10, help="failures of each kind to list")
    p.add_argument("--hard", action="store_true",
                   help="also the harder kinds: speed and pitch changes, loud noise and speech, "
                   "a phone across a room, 5 s noisy clips, clipping, EQ, dropouts, AM radio, Opus")
    p.add_argument("--hard-only", action="store_true", help="only the harder kinds")
    p.add_argument("--kinds", help="the harder kinds to run, comma-separated (default: all)")
    p.add_argument("--max-speed", type=float, help="identify with --max-speed F (default: the tool's)")
    p.add_argument("--results", help="write the figures as JSON here")
    return p.parse_args()


def main():
    args = arguments()
    args.ceiling |= args.ceiling_only
    if not os.access(args.mirel, os.X_OK):
        sys.exit(f"{args.mirel}: no mirel tool there (build it: make run, or give --mirel)")
    ev.ensure_packages()
    os.makedirs(args.work, exist_ok=True)
    manifest = ev.prepare_set(args.work, args.seed, args.clips_per_track, args.held_out_clips,
                              args.held_out_share, args.jobs)
    prints = ev.fingerprint_tracks(args.mirel, args.work, manifest, args.jobs)
    truth = ev.Truth(prints)
    ceiling = chance = None
    if args.chance:
        figures = ev.chance(args.mirel, args.work, manifest, prints, truth, args.jobs)
        chance = {f"{d}{' 3s' if s else ''}": v for (d, s), v in figures.items()}
    if args.ceiling:
        figures = ev.ceiling(args.mirel, args.work, manifest, prints, truth, args.jobs)
        ceiling = {f"{d}{' 3s' if s else ''}": v for (d, s), v in figures.items()}
        if args.ceiling_only:
            return
    catalog = args.catalog
    in_catalog = [t for t in manifest["tracks"] if not t["held_out"]]
    print(f"catalog: {len(in_catalog)} tracks, "
          f"{sum(t['seconds'] for t in in_catalog) / 3600:.2f} h; held out: "
          f"{len(manifest['tracks']) - len(in_catalog)} tracks; "
          f"clips: {sum(not c['held_out'] for c in manifest['clips'])} in the catalog, "
          f"{sum(c['held_out'] for c in manifest['clips'])} held out; nproc {len(os.sched_getaffinity(0))}")
    if catalog is None:
        catalog = os.path.join(args.work, "catalog.mcat")
        log_add = ev.build_catalog(args.mirel, catalog, [prints[t["name"]] for t in in_catalog], args.jobs)
        print(f"catalog add: {log_add[0]:.1f} s, peak {log_add[1] / 1024:.0f} MB")
    results = {}
    if not args.hard_only:
        results = ev.evaluate(args.mirel, catalog, args.work, manifest, truth, prints, args.jobs,
                              args.timing_sample, args.repeats, calibration=args.calibrate,
                              failures=args.failures)
    if args.hard or args.hard_only:
        kinds = hard_kinds.selected(args.kinds)
        hard_kinds.prepare_hard(args.work, manifest, args.seed, args.jobs)
        ev.log("identifying the harder kinds")
        table = hard_kinds.evaluate_hard(args.mirel, catalog, args.work, manifest, truth, args.jobs,
                                         kinds, args.max_speed, args.timing_sample, args.repeats,
                                         args.seed)
        print("\nharder kinds (right: the right track first, offset within "
              f"{hard_kinds.HARD_OFFSET_TOLERANCE} s)\n")
        hard_kinds.report_hard(table)
        if args.failures:
            print("\nfailures:")
            hard_kinds.list_failures(table, args.failures)
        results["hard"] = {name: {k: v for k, v in row.items() if k != "failures"}
                           for name, row in table.items()}
    results["ceiling"] = ceiling
    results["chance"] = chance
    results["command"] = " ".join(sys.argv)
    results["nproc"] = len(os.sched_getaffinity(0))
    path = args.results or os.path.join(args.work, "results.json")
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print(f"\nfigures written to {path}")


if __name__ == "__main__":
    main()
