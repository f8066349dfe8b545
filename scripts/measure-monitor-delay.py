#!/usr/bin/python3
"""Measures when `Monitor` reports each play of the broadcast benchmark's
programmes, and where it places their segments, without the live run.

Each programme (scripts/benchmark-broadcast.py --prepare makes them) is
decoded to 8 kHz mono and fed to bench/catalog/monitor_delay a tenth of a
second at a time; every start event carries the stream position it came
at, so the delay of a play is that position less the excerpt's start: the
monitor's own part of the delay a live run measures (decoding, the pipe
and the thread pool add a few tenths of a second there). Reported: catalog
excerpts of 8 s or more found (a segment of their track with start and end
within 1.5 s), segments mostly over other music (false), the delays
(median, p95, slowest) and the slowest plays with what came before them.
With --outside DATA it also monitors all the held-out music of the scale
data that is not in the catalog's list, one track after another, where
every segment is false.

    scripts/measure-monitor-delay.py --work build/broadcast-bench --catalog CATALOG \\
        --delay build/bench/bench/monitor_delay

Needs ffmpeg.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(SCRIPTS)
TOLERANCE = 1.5
MIN_EXCERPT = 8.0
RATE = 8000


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--work", default=os.path.join(ROOT, "build", "broadcast-bench"),
                   help="where the benchmark's programmes are")
    p.add_argument("--catalog", required=True)
    p.add_argument("--delay", default=os.path.join(ROOT, "build", "bench", "bench", "monitor_delay"))
    p.add_argument("--slowest", type=int, default=15, help="plays listed with their context")
    p.add_argument("--outside", metavar="DATA", help="the scale data: also monitor its music outside the catalog")
    p.add_argument("--hours", type=int, default=1000, help="the catalog's list in DATA/lists")
    p.add_argument("--results", help="also write the figures as JSON here")
    return p.parse_args()


def pcm_of(mp3, work):
    path = os.path.join(work, os.path.basename(mp3)[:-4] + f"-{RATE}.s16")
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(mp3):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp3, "-ac", "1", "-ar", str(RATE),
                        "-f", "s16le", path], check=True)
    return path


def overlap(a0, a1, b0, b1):
    return max(0.0, min(a1, b1) - max(a0, b0))


def score(pieces, events, length):
    ends = [e for e in events if e["event"] == "end"]
    starts = [e for e in events if e["event"] == "start"]
    found, missed, false, delays, notes = 0, 0, 0, [], []
    for i, p in enumerate(pieces):
        if p["kind"] != "catalog" or p["end"] - p["start"] < MIN_EXCERPT or p["end"] > length - 5.0:
            continue
        hit = [s for s in ends if s["track"] == p["track"] and abs(s["start"] - p["start"]) <= TOLERANCE
               and abs(s["end"] - p["end"]) <= TOLERANCE]
        before = pieces[i - 1]["kind"] if i > 0 else "stream start"
        if not hit:
            missed += 1
            near = [f"{s['track']} {s['start']:.1f}-{s['end']:.1f}" for s in ends
                    if overlap(s["start"], s["end"], p["start"], p["end"]) > 0]
            notes.append(f"missed {p['track']} {p['start']:.1f}-{p['end']:.1f}; there: {', '.join(near) or 'nothing'}")
            continue
        found += 1
        at = min(s["at"] for s in starts if s["track"] == p["track"] and abs(s["start"] - p["start"]) <= TOLERANCE)
        delays.append((at - p["start"], p, before))
    for s in ends:
        right = sum(overlap(s["start"], s["end"], p["start"], p["end"]) for p in pieces
                    if p["kind"] == "catalog" and p["track"] == s["track"])
        if right < 0.5 * max(s["end"] - s["start"], 1e-9):
            false += 1
            notes.append(f"false {s['track']} {s['start']:.1f}-{s['end']:.1f}")
    return found, missed, false, delays, notes


def outside_segments(args):
    """Segments over all the held-out music not in the catalog's list."""
    manifest = json.load(open(os.path.join(args.outside, "evaluation", "manifest.json")))
    listed = {os.path.basename(line.strip())[:-len(".mra1")]
              for line in open(os.path.join(args.outside, "lists", f"catalog-{args.hours}h.txt")) if "/real/" in line}
    tracks = [t for t in manifest["tracks"] if t["held_out"] and t["name"] not in listed]
    path = os.path.join(args.work, f"outside-{RATE}.s16")
    if not os.path.exists(path):
        with open(path, "wb") as out:
            for t in tracks:
                out.write(subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i",
                                          os.path.join(args.outside, "evaluation", "tracks", os.path.basename(t["file"])),
                                          "-ac", "1", "-ar", str(RATE), "-f", "s16le", "-"],
                                         check=True, capture_output=True).stdout)
    done = subprocess.run([args.delay, args.catalog, path, str(RATE)], check=True, capture_output=True, text=True)
    ends = [e for e in map(json.loads, done.stdout.splitlines()) if e["event"] == "end"]
    return len(tracks), os.path.getsize(path) / 2 / RATE, ends


def main():
    args = arguments()
    plan = json.load(open(os.path.join(args.work, "programmes.json")))
    totals = {"found": 0, "missed": 0, "false": 0}
    delays, notes = [], []
    for k, programme in enumerate(plan["programmes"]):
        pcm = pcm_of(programme["path"], args.work)
        done = subprocess.run([args.delay, args.catalog, pcm, str(RATE)], check=True, capture_output=True, text=True)
        events = [json.loads(line) for line in done.stdout.splitlines()]
        length = os.path.getsize(pcm) / 2 / RATE
        found, missed, false, d, n = score(programme["pieces"], events, length)
        totals["found"] += found
        totals["missed"] += missed
        totals["false"] += false
        delays += [(x, dict(p, programme=k), b) for x, p, b in d]
        notes += [f"programme {k}: {line}" for line in n]
    values = sorted(x for x, _, _ in delays)
    result = dict(totals, delay_median_s=statistics.median(values), delay_p95_s=values[int(0.95 * len(values))],
                  delay_max_s=values[-1], over_4_5_s=sum(x > 4.5 for x in values), plays=len(values))
    if args.outside:
        count, seconds, ends = outside_segments(args)
        result.update(outside_tracks=count, outside_seconds=seconds, outside_segments=len(ends))
        notes += [f"outside: segment {e['track']} {e['start']:.1f}-{e['end']:.1f}" for e in ends]
    print(json.dumps(result, indent=1))
    for x, p, before in sorted(delays, key=lambda d: -d[0])[:args.slowest]:
        print(f"  {x:5.2f} s  programme {p['programme']} {p['track']} at {p['start']:.1f} s (after {before})")
    for line in notes:
        print("  " + line)
    if args.results:
        json.dump(dict(result, notes=notes), open(args.results, "w"), indent=1)


if __name__ == "__main__":
    main()
