#!/usr/bin/env python3
"""Fingerprints real music on every platform the library is built for and
counts the bits in which they differ: blocks, and the three merits after
every block and after the last frame.

    compare-platforms.py [--hours H] [--jobs N] [--json FILE] [--work DIR]

The music is the Ogg Vorbis soundtracks of the evaluation packages
(scripts/evaluation-packages.txt), taken in name order until H hours (2 by
default), each decoded once to 16-bit PCM: in turn at its own rate and
channel count, at 48000 Hz stereo, 22050 Hz mono and 8000 Hz mono, so that
the library's own converter (the builtin resampler) runs on every platform
from several rates, and the analysis also runs without it. Each platform runs the same program, tests'
library_fingerprint --merits-per-block, from its build:

  x86-64 avx512, avx2, baseline   build/release (MIREL_SIMD caps the path;
                                  the paths this processor lacks are left out)
  arm64                           build/arm64, under qemu-aarch64
  wasm                            build/wasm, under node

(scripts/test-arm64.sh and scripts/test-wasm.sh make the two cross builds.)
Every platform is compared with the first one; the exit status is 1 when
any bit differs.
"""

import argparse
import concurrent.futures
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))

from identification_set import find_music  # noqa: E402


def cpu_flags():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def platforms():
    """(name, command prefix, environment) of every platform built here."""
    found = []
    native = ROOT / "build" / "release" / "tests" / "library_fingerprint"
    if native.exists():
        flags = cpu_flags()
        for path, flag in (("avx512", "avx512f"), ("avx2", "avx2"), ("baseline", None)):
            if flag is None or flag in flags:
                found.append(("x86-64 " + path, [str(native)], {"MIREL_SIMD": path}))
    arm64 = ROOT / "build" / "arm64" / "tests" / "library_fingerprint"
    if arm64.exists():
        found.append(("arm64 (qemu)", ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", str(arm64)], {}))
    wasm = ROOT / "build" / "wasm" / "tests" / "library_fingerprint.js"
    if wasm.exists():
        found.append(("wasm (node)", ["node", "--no-experimental-fetch", str(wasm)], {}))
    return found


def probe(path):
    """(sample rate, channels) of the first audio stream."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=sample_rate,channels", "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True).stdout.strip().split(",")
    return int(out[0]), int(out[1])


# (rate, channels) of the decoded PCM, track by track in turn; None keeps
# the file's own.
LAYOUTS = [None, (48000, 2), (22050, 1), (8000, 1)]


def decode(track, layout, work):
    rate, channels = layout or probe(track["path"])
    raw = Path(work) / (track["name"] + ".raw")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", track["path"],
                    "-ar", str(rate), "-ac", str(channels),
                    "-f", "s16le", "-acodec", "pcm_s16le", str(raw)], check=True)
    return {"name": track["name"], "raw": str(raw), "rate": rate, "channels": channels,
            "seconds": track["seconds"]}


def parse(text):
    """(block words, merit doubles in output order) of one fingerprint."""
    blocks, merits = [], []
    for line in text.splitlines():
        if line.startswith("#"):
            for field in line.split():
                key, _, value = field.partition("=")
                if key in ("level_db", "roughness", "level_change"):
                    merits.append(struct.unpack("<Q", struct.pack("<d", float(value)))[0])
        elif line:
            blocks.append(int(line, 16))
    return blocks, merits


def fingerprint(platform, audio):
    name, command, env = platform
    done = subprocess.run(
        command + ["--merits-per-block", audio["raw"], str(audio["rate"]), str(audio["channels"])],
        capture_output=True, text=True, env=dict(os.environ, **env))
    if done.returncode != 0:
        raise RuntimeError("%s on %s failed: %s" % (name, audio["name"], done.stderr.strip()))
    return parse(done.stdout)


def differing_bits(a, b):
    bits = sum(bin(x ^ y).count("1") for x, y in zip(a, b))
    return bits + 64 * abs(len(a) - len(b))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hours", type=float, default=2.0)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--json", metavar="FILE")
    parser.add_argument("--work", metavar="DIR", help="where the decoded PCM goes (a temporary directory)")
    options = parser.parse_args(argv[1:])

    found = platforms()
    if len(found) < 2:
        sys.stderr.write("fewer than two platforms are built; see the usage above\n")
        return 2
    tracks, total = [], 0.0
    for track in sorted(find_music(), key=lambda t: t["name"]):
        if total >= options.hours * 3600:
            break
        tracks.append(track)
        total += track["seconds"]

    work = options.work or tempfile.mkdtemp(prefix="mirel-platforms-")
    Path(work).mkdir(parents=True, exist_ok=True)
    totals = {name: {"blocks": 0, "block_bits": 0, "merits": 0, "merit_values": 0, "seconds": 0.0}
              for name, _, _ in found}
    layouts = set()

    def compare(numbered):
        index, track = numbered
        audio = decode(track, LAYOUTS[index % len(LAYOUTS)], work)
        try:
            results = []
            for platform in found:
                start = time.perf_counter()
                results.append((fingerprint(platform, audio), time.perf_counter() - start))
            return audio, results
        finally:
            os.remove(audio["raw"])

    with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
        for audio, results in pool.map(compare, enumerate(tracks)):
            layouts.add("%d Hz %d ch" % (audio["rate"], audio["channels"]))
            (ref_blocks, ref_merits), _ = results[0]
            for (name, _, _), ((blocks, merits), seconds) in zip(found, results):
                entry = totals[name]
                entry["blocks"] += len(blocks)
                entry["block_bits"] += differing_bits(ref_blocks, blocks)
                entry["merit_values"] += len(merits)
                entry["merits"] += sum(1 for x, y in zip(ref_merits, merits) if x != y) + abs(
                    len(merits) - len(ref_merits))
                entry["seconds"] += seconds

    summary = {
        "tracks": len(tracks),
        "hours": round(total / 3600, 3),
        "layouts": sorted(layouts),
        "reference": found[0][0],
        "platforms": totals,
    }
    print("%d tracks, %.2f h of music (%s), each platform against %s:"
          % (len(tracks), total / 3600, ", ".join(sorted(layouts)), found[0][0]))
    print("%-18s %9s %14s %14s %12s %9s" % ("platform", "blocks", "differing bits",
                                            "merit values", "differing", "seconds"))
    for name, entry in totals.items():
        print("%-18s %9d %14d %14d %12d %9.1f" % (name, entry["blocks"], entry["block_bits"],
                                                 entry["merit_values"], entry["merits"],
                                                 entry["seconds"]))
    if options.json:
        Path(options.json).write_text(json.dumps(summary, indent=2) + "\n")
    differs = any(e["block_bits"] or e["merits"] for e in totals.values())
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
