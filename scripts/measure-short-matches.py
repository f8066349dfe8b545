#!/usr/bin/env python3
"""How often do short clips match, rightly and wrongly, at `compare
--min-blocks N`?

Tracks: the music of two Debian packages, hedgewars-data (searched in) and
supertux-data (unrelated clips). For each length N (8, 16, 24, 32 and 48
blocks by default), clips of exactly N blocks are cut at fixed pseudo-random
places:
  - unrelated: from the second package's tracks, each compared with every
    track of the first; a match is a false match;
  - copies: N + 8 blocks (half a second more) from the first package's
    tracks, low-passed at 3 kHz and 6 dB quieter, each compared with the
    track it was cut from (the first and last blocks of a cut clip often
    disagree, so a clip of exactly N blocks seldom has N matched blocks); a match at the
    place it was cut from (within a block) is a true match.
Every comparison is `mirel compare --json --min-blocks N` at the default
score threshold. Prints a Markdown table.

    scripts/measure-short-matches.py path/to/mirel [work-dir]
        [--lengths 8,16,24,32,48] [--clips 20]

Needs sox and the two packages (apt-get install hedgewars-data supertux-data).
"""
import argparse
import glob
import json
import os
import random
import subprocess
import sys
import tempfile

SEARCHED = "/usr/share/games/hedgewars/Data/Music/*.ogg"
UNRELATED = "/usr/share/games/supertux2/music/**/*.ogg"
BLOCKS_PER_SECOND = 16
SAMPLES_PER_BLOCK = 500  # at 8 kHz
COPY_MARGIN = 8  # blocks a copy has beyond the minimum


def sh(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout.decode()


def seconds_of(path):
    return float(sh("soxi", "-D", path).strip())


def cut(source, out, start, blocks, degrade=False):
    """Exactly `blocks` blocks of audio from `start` seconds, at 8 kHz mono."""
    effects = ["lowpass", "3000", "gain", "-6"] if degrade else []
    sh("sox", "-R", source, "-r", "8000", "-c", "1", out,
       "trim", f"{start:.4f}", f"{blocks * SAMPLES_PER_BLOCK / 8000:.6f}", *effects)


def compare(mirel, a, b, blocks, *more):
    run = subprocess.run([mirel, "compare", "--json", "-q", "--min-blocks", str(blocks), *more, a, b],
                         capture_output=True)
    if run.returncode > 1:
        raise RuntimeError(run.stderr.decode())
    return json.loads(run.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mirel")
    parser.add_argument("work", nargs="?")
    parser.add_argument("--lengths", default="8,16,24,32,48")
    parser.add_argument("--clips", type=int, default=20, help="unrelated clips per length")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="mirel-short-")
    os.makedirs(work, exist_ok=True)
    searched = sorted(glob.glob(SEARCHED))
    unrelated = sorted(glob.glob(UNRELATED, recursive=True))
    if not searched or not unrelated:
        sys.exit("install hedgewars-data and supertux-data first")

    prints = os.path.join(work, "prints")
    os.makedirs(prints, exist_ok=True)
    sh(args.mirel, "fingerprint", "-q", "-j", "4", "--out-dir", prints, *searched)
    tracks = [(path, os.path.join(prints, os.path.basename(path)[:-4] + ".mra1")) for path in searched]
    draw = random.Random(1)

    print("| blocks | seconds | unrelated pairs | false matches | rate | copies | true matches |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for blocks in [int(x) for x in args.lengths.split(",")]:
        false_matches = pairs = 0
        for n in range(args.clips):
            source = unrelated[draw.randrange(len(unrelated))]
            start = draw.uniform(0, max(0.0, seconds_of(source) - blocks / BLOCKS_PER_SECOND - 1))
            clip = os.path.join(work, f"unrelated{blocks}_{n}.wav")
            cut(source, clip, start, blocks)
            for _, track in tracks:
                pairs += 1
                false_matches += compare(args.mirel, track, clip, blocks)["match"]
        true_matches = 0
        for n, (source, track) in enumerate(tracks):
            longer = blocks + COPY_MARGIN
            start = draw.uniform(0, max(0.0, seconds_of(source) - longer / BLOCKS_PER_SECOND - 1))
            clip = os.path.join(work, f"copy{blocks}_{n}.wav")
            cut(source, clip, start, longer, degrade=True)
            # Game music repeats itself: the clip may match as well elsewhere.
            result = compare(args.mirel, track, clip, blocks, "--top", "3")
            true_matches += any(m["match"] and abs(m["offset"] - start) <= 1 / BLOCKS_PER_SECOND
                                for m in result["matches"])
        print(f"| {blocks} | {blocks / BLOCKS_PER_SECOND:g} | {pairs} | {false_matches} | "
              f"{false_matches / pairs:.2%} | {len(tracks)} | {true_matches} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
