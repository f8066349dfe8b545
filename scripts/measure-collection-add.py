#!/usr/bin/env python3
"""Times adding a music collection to a catalog twice: the first add
fingerprints every file, the second finds them all unchanged.

The collection is FILES files in nested folders (artist/album/NN track.ext),
made as hard links of the bundled recordings, so that many folders hold a
file of the same name and two formats share stems: the names the add gives
must all stay apart. Prints the times, their ratio and the counts, and
fails when a name collided or the second add did not exit 0.

    python3 scripts/measure-collection-add.py --mirel build/release/tools/mirel --files 10000
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def make_collection(folder, count):
    sources = sorted((ROOT / "data" / "catalog").glob("*.flac")) + [ROOT / "data" / "sample.flac"]
    for n in range(count):
        artist, album, track = n // 500, (n // 20) % 25, n % 20
        place = folder / f"artist {artist:03d}" / f"album {album:02d}"
        place.mkdir(parents=True, exist_ok=True)
        source = sources[n % len(sources)]
        extension = ".flac" if track % 2 == 0 else ".FLAC"
        os.link(source, place / f"{track // 2:02d} track{extension}")


def timed(command):
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    return time.monotonic() - start, done


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mirel", default=str(ROOT / "build" / "release" / "tools" / "mirel"))
    parser.add_argument("--files", type=int, default=10000)
    args = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="mirel-collection-"))
    try:
        make_collection(work / "music", args.files)
        catalog = str(work / "music.mcat")
        first, done = timed([args.mirel, "catalog", "add", "-r", "-q", catalog, str(work / "music")])
        listed = subprocess.run([args.mirel, "catalog", "stats", catalog], capture_output=True, text=True).stdout
        tracks = int(listed.split("tracks:")[1].split()[0])
        second, again = timed([args.mirel, "catalog", "add", "-r", catalog, str(work / "music")])
        print(f"files {args.files}, nproc {os.cpu_count()}")
        print(f"first add: {first:.2f} s, exit {done.returncode}, {tracks} tracks")
        print(f"second add: {second:.2f} s, exit {again.returncode}: {again.stderr.strip()}")
        print(f"second / first: {second / first:.4f}")
        ok = done.returncode == 0 and tracks == args.files and again.returncode == 0
        return 0 if ok else 1
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
