#!/usr/bin/env python3
"""Whole-process CPU of `mirel fingerprint` against fpcalc on the same files.

    scripts/bench-decoding.py [--mirel build/release/tools/mirel] [--runs 5]
                              [--files 4] [--seconds 180] [--length LENGTH]

Makes FILES recordings of SECONDS each (44.1 kHz stereo: tone sweeps with a
tremolo over pink noise, made with sox, a different pair of sweeps per file)
and encodes each as 16-bit WAV, FLAC, Ogg Vorbis, MP3, Opus and AAC (M4A) with
ffmpeg (kept in build/bench-decoding/ for the next run). Then, for each format,
one run of fpcalc over all its files (fpcalc decodes with FFmpeg too) and one
run of `mirel fingerprint -q -j 1` over the same files, RUNS times in turn; the
user plus system CPU time of each process (getrusage of the children) is
taken, and the median of the runs is compared. Both fingerprint the first
LENGTH seconds of each file (`fpcalc -length N`, `mirel fingerprint --length
N`), by default all but the last second: fpcalc 1.5 under FFmpeg 5 takes the
end of a file for a decoding error ("Error decoding audio frame (End of
file)") and then leaves that file out.

fpcalc (Debian libchromaprint-tools) is run for measurement only. The goals
printed beside each ratio are the tool's targets; the script reports, it does
not judge.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Format, extension, ffmpeg's codec arguments, goal (mirel CPU / fpcalc CPU).
FORMATS = [
    ("WAV 16-bit", "wav", ["-c:a", "pcm_s16le"], 0.3),
    ("FLAC", "flac", ["-c:a", "flac"], 0.8),
    ("Ogg Vorbis", "ogg", ["-c:a", "libvorbis", "-q:a", "5"], 0.8),
    ("MP3", "mp3", ["-c:a", "libmp3lame", "-b:a", "192k"], 0.8),
    ("Opus", "opus", ["-c:a", "libopus", "-b:a", "128k"], 0.5),
    ("AAC (M4A)", "m4a", ["-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"], None),
]


def run(command, **kwargs):
    subprocess.run(command, check=True, **kwargs)


def make_recordings(directory, files, seconds):
    """FILES stereo recordings, one pair of sweeps each, as 16-bit WAV."""
    os.makedirs(directory, exist_ok=True)
    paths = []
    for index in range(files):
        path = os.path.join(directory, "recording-%d.wav" % index)
        paths.append(path)
        if os.path.exists(path):
            continue
        low = 110 + 37 * index
        tones = os.path.join(directory, "tones.wav")
        noise = os.path.join(directory, "noise.wav")
        run(["sox", "-R", "-V1", "-n", "-r", "44100", "-c", "2", tones, "synth", str(seconds),
             "square", "%d-%d" % (low, low * 8), "sine", "%d-%d" % (low * 2, low * 12),
             "tremolo", str(2 + index), "60", "vol", "0.3"])
        run(["sox", "-R", "-V1", "-n", "-r", "44100", "-c", "2", noise, "synth", str(seconds),
             "pinknoise", "tremolo", "0.7", "80", "vol", "0.08"])
        run(["sox", "-R", "-V1", "-m", tones, noise, "-b", "16", path])
        os.remove(tones)
        os.remove(noise)
    return paths


def encode(recordings, extension, codec):
    paths = []
    for recording in recordings:
        path = recording[:-len(".wav")] + "." + extension
        paths.append(path)
        if extension != "wav" and not os.path.exists(path):
            run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", recording] + codec + [path])
    return paths


def child_cpu(command):
    """User plus system CPU seconds of one run of `command`; its output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mirel", default=os.path.join(ROOT, "build/release/tools/mirel"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=4)
    parser.add_argument("--seconds", type=int, default=180)
    parser.add_argument("--length", type=float, default=None,
                        help="seconds of each file to fingerprint (default: all but the last)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build/bench-decoding"))
    args = parser.parse_args()
    for tool in ("fpcalc", "ffmpeg", "sox"):
        if not shutil.which(tool):
            sys.exit("bench-decoding: %s is missing (Debian: %s)" % (
                tool, {"fpcalc": "libchromaprint-tools"}.get(tool, tool)))
    if not os.access(args.mirel, os.X_OK):
        sys.exit("bench-decoding: no mirel at %s; build it first" % args.mirel)

    recordings = make_recordings(os.path.join(args.work, "%ds" % args.seconds), args.files,
                                 args.seconds)
    seconds = args.length if args.length else args.seconds - 1
    length = ["-length", "%g" % seconds]
    mirel_length = ["--length", "%g" % seconds]
    print("bench-decoding: %d files of %d s per format, %d runs each, median CPU; nproc %d" % (
        args.files, args.seconds, args.runs, os.cpu_count()))
    print("  fpcalc %s FILE...   vs   mirel fingerprint -q -j 1 %s FILE..." % (
        " ".join(length), " ".join(mirel_length)))
    print()
    print("| format | fpcalc CPU (s) | mirel CPU (s) | mirel / fpcalc | goal |")
    print("|---|---|---|---|---|")
    for name, extension, codec, goal in FORMATS:
        files = encode(recordings, extension, codec)
        fpcalc_runs, mirel_runs = [], []
        for _ in range(args.runs):
            cpu, result = child_cpu(["fpcalc"] + length + files)
            if result.returncode != 0 or result.stdout.count("FINGERPRINT=") != len(files):
                sys.exit("bench-decoding: fpcalc failed on %s: %s" % (name, result.stderr))
            fpcalc_runs.append(cpu)
            cpu, result = child_cpu([args.mirel, "fingerprint", "-q", "-j", "1"] + mirel_length +
                                    files)
            if result.returncode != 0:
                sys.exit("bench-decoding: mirel failed on %s: %s" % (name, result.stderr))
            mirel_runs.append(cpu)
        fpcalc_cpu = statistics.median(fpcalc_runs)
        mirel_cpu = statistics.median(mirel_runs)
        print("| %s | %.3f | %.3f | %.2f | %s |" % (
            name, fpcalc_cpu, mirel_cpu, mirel_cpu / fpcalc_cpu,
            "<= %.1f" % goal if goal else "-"))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
