#!/usr/bin/python3
"""Measures `mirel identify` on long recordings against a small catalog: wall
time and peak memory (max RSS of the process) for recordings of 5 minutes to
4 hours, each other music with 2 minutes of a catalog track near its end, and
whether the answer is that track at its offset.

The catalog is 16 generated tracks of 3 minutes (0.8 hours) and the
recordings are generated music (scripts/long_query_audio.py, fixed seeds),
8 kHz mono WAV files in the work directory. One query runs at a time, on one
thread (`-j 1`); a run prints one line per length and a Markdown table at
the end.

    scripts/benchmark-long-queries.py [--minutes 5,20,40,180,240]
        [--mirel build/release/tools/mirel] [--work build/long-queries]
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import long_query_audio as audio  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def resource_of_last_child():
    import resource
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0


def measure(mirel, catalog, query):
    """Time and peak memory of one `mirel identify --json`, in a child whose
    own peak is read by /usr/bin/time when present, else from getrusage."""
    command = [mirel, "identify", "-j", "1", "--json", catalog, query]
    if os.path.exists("/usr/bin/time"):
        command = ["/usr/bin/time", "-f", "MAXRSS %M"] + command
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    seconds = time.monotonic() - start
    peak = None
    for line in done.stderr.splitlines():
        if line.startswith("MAXRSS "):
            peak = int(line.split()[1]) / 1024.0
    if peak is None:
        peak = resource_of_last_child()
    return done.returncode, done.stdout, done.stderr, seconds, peak


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", default="5,20,40,180,240")
    p.add_argument("--mirel", default=os.path.join(ROOT, "build", "release", "tools", "mirel"))
    p.add_argument("--work", default=os.path.join(ROOT, "build", "long-queries"))
    p.add_argument("--keep", action="store_true", help="keep the recordings")
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)
    catalog = os.path.join(args.work, "catalog.mcat")
    if not os.path.exists(catalog):
        audio.make_catalog(args.mirel, os.path.join(args.work, "tracks"), catalog)
    rows = []
    for minutes in [float(m) for m in args.minutes.split(",")]:
        seconds = minutes * 60
        track = int(minutes) % audio.CATALOG_TRACKS
        samples, expected = audio.recording(seconds, track, 30.0, 120.0, seconds - 150.0,
                                            seed=int(minutes))
        query = os.path.join(args.work, "recording-%gmin.wav" % minutes)
        audio.write_wav(query, samples)
        del samples
        status, out, err, wall, peak = measure(args.mirel, catalog, query)
        matches = json.loads(out)[0].get("matches", []) if out.strip() else []
        right = bool(matches) and matches[0]["track"] == audio.track_name(track) and \
            abs(matches[0]["offset"] - expected) < 1.1
        answer = "%s at %.3f s" % (matches[0]["track"], matches[0]["offset"]) if matches else "no match"
        rows.append((minutes, wall, peak, right, answer, expected))
        print("%g min: %.2f s, %.0f MB, %s (expected %s at %.3f s)%s" %
              (minutes, wall, peak, answer, audio.track_name(track), expected,
               "" if status in (0, 1) else " exit %d: %s" % (status, err.strip())), flush=True)
        if not args.keep:
            os.remove(query)
    print("\nnproc %d; catalog 0.8 hours (16 tracks of 3 min); one query at a time\n" %
          len(os.sched_getaffinity(0)))
    print("| query | wall time | s per hour of query | peak memory (max RSS) | answer |")
    print("|---|---|---|---|---|")
    for minutes, wall, peak, right, answer, expected in rows:
        print("| %g min | %.2f s | %.1f | %.0f MB | %s |" %
              (minutes, wall, wall / (minutes / 60), peak, "right" if right else "WRONG: " + answer))


if __name__ == "__main__":
    main()
