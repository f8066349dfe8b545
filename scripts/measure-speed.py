#!/usr/bin/env python3
"""Measures the fingerprint engine end to end against fpcalc, and the
multi-file throughput of `mirel fingerprint -j N`.

  scripts/measure-speed.py [--build DIR] [--rounds N] [--minutes M] [--jobs N ...]

1. Music: M minutes (31 by default) of 8 kHz mono 16-bit music synthesised
   with sox (a plucked melody, a bass line and a hi-hat, a different melody
   and key every minute), written once to DIR/speed/music-Mmin.wav.
2. CPU time, side by side in one run: for each of N rounds (11 by default)
   `fpcalc -raw -length 0` on the WAV file (Debian's libchromaprint-tools),
   then DIR/bench/pcm_fingerprint on the same file (the whole file mapped
   into memory, one Render, the blocks used) once for every SIMD path the
   processor supports (MIREL_SIMD), then pcm_fingerprint --read on the
   widest path (the whole file read in one call into fresh memory, whose
   page faults add system time), then `mirel fingerprint --resampler builtin` on
   the same file (the tool as users run it: FFmpeg's libavformat reads the
   WAV file in packets of 64 KiB, each rendered as it comes). CPU time is user plus
   system time of each process, from wait4. Reported: the median CPU seconds
   of each (user and system), the ratio of each median to fpcalc's median,
   and the same ratio of the fastest runs.
3. Throughput of `mirel fingerprint -j N` on N files of equal length
   (copies of the music as raw PCM): wall time of one file with -j 1 against
   N files with -j N, for each N given with --jobs (1 2 4 8 by default, at
   most the number of cores). Reported: the speed-up N * T(1) / T(N), the
   ideal being N.

DIR is a build tree configured with -DMIREL_BUILD_BENCH=ON and built (the
default is build/bench). The machine's core count (nproc) is printed with
the figures; run it on a quiet machine, or repeat it, as other work on the
machine slows both sides.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RATE = 8000
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

MELODY_NOTES = ["C4", "D4", "E4", "G4", "A4", "C5", "D5", "E5", "G5", "A5"]
BASS_NOTES = ["C2", "G2", "A2", "F2", "D2", "E2"]


def sox(*args):
    subprocess.run(["sox", "-R", "-V1", *args], check=True)


def chain(pieces):
    """Effect chains of sox separated by ':', played one after the other."""
    args = []
    for piece in pieces:
        args += piece + [":"]
    return args[:-1]


def make_minute(index, path, work):
    """One minute: melody, bass and hi-hat of their own, shifted in pitch."""
    rng = random.Random(index)
    melody = chain([["synth", "0.25", "pluck", rng.choice(MELODY_NOTES), "fade", "0", "0.25",
                     "0.12"] for _ in range(240)])
    bass = chain([["synth", "1", "sawtooth", rng.choice(BASS_NOTES), "lowpass", "600", "fade",
                   "0.02", "1", "0.3"] for _ in range(60)])
    hats = chain([["synth", "0.5", "whitenoise", "highpass", "3000", "fade", "0", "0.5", "0.45"]
                  for _ in range(120)])
    parts = []
    for name, effects, volume in (("melody", melody, "1.0"), ("bass", bass, "0.35"),
                                  ("hats", hats, "0.12")):
        part = os.path.join(work, f"{name}.wav")
        sox("-n", "-r", str(RATE), "-c", "1", "-b", "16", part, *effects)
        parts += ["-v", volume, part]
    shift = str((index * 70) % 500 - 250)  # cents, so that no two minutes are alike
    sox("-m", *parts, "-r", str(RATE), "-c", "1", "-b", "16", path, "pitch", shift, "norm", "-1",
        "trim", "0", "60")


def make_music(minutes, path):
    if os.path.exists(path):
        return
    print(f"making {minutes} minutes of music in {path} (once)", flush=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        pieces = []
        for minute in range(minutes):
            piece = os.path.join(work, f"minute{minute:03d}.wav")
            make_minute(minute, piece, work)
            pieces.append(piece)
        sox(*pieces, path + ".part.wav")
    os.replace(path + ".part.wav", path)


def cpu_seconds(command, env=None):
    """(user, system) CPU seconds of one run of command, and its output."""
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        out.seek(0)
        text = out.read().decode(errors="replace")
    # fpcalc reports the end of the file as an error (exit 3) after printing
    # the fingerprint; its output tells whether it worked.
    if os.waitstatus_to_exitcode(status) not in (0, 3) or not text.strip():
        sys.exit(f"measure-speed: {' '.join(command)} failed")
    return (usage.ru_utime, usage.ru_stime), text


def supported_paths(program, music):
    """The SIMD paths the processor runs: each named path that is not capped."""
    paths = []
    for name in ("baseline", "avx2", "avx512"):
        _, text = cpu_seconds([program, music], dict(os.environ, MIREL_SIMD=name))
        if f"simd={name}" in text:
            paths.append(name)
    return paths


def compare_with_fpcalc(build, music, rounds):
    program = os.path.join(build, "bench", "pcm_fingerprint")
    mirel = os.path.join(build, "tools", "mirel")
    if not os.access(program, os.X_OK):
        sys.exit(f"measure-speed: {program} is missing; configure with -DMIREL_BUILD_BENCH=ON "
                 "and build the target pcm_fingerprint")
    if shutil.which("fpcalc") is None:
        sys.exit("measure-speed: fpcalc is missing (Debian package libchromaprint-tools)")
    runs = [("fpcalc -raw -length 0", ["fpcalc", "-raw", "-length", "0", music], None)]
    paths = supported_paths(program, music)
    for path in paths:
        runs.append((f"pcm_fingerprint, MIREL_SIMD={path}", [program, music],
                     dict(os.environ, MIREL_SIMD=path)))
    runs.append((f"pcm_fingerprint --read, {paths[-1]}", [program, "--read", music], None))
    if os.access(mirel, os.X_OK):
        runs.append(("mirel fingerprint (FFmpeg)",
                     [mirel, "fingerprint", "-q", "-j", "1", "--resampler", "builtin", music], None))
    times = {name: [] for name, _, _ in runs}
    checksums = set()
    for _ in range(rounds):
        for name, command, env in runs:
            seconds, text = cpu_seconds(command, env)
            times[name].append(seconds)
            if name.startswith("pcm_fingerprint"):
                checksums.add(text.split()[1])
    if len(checksums) != 1:
        sys.exit(f"measure-speed: the SIMD paths gave different fingerprints: {checksums}")

    def total(pair):
        return pair[0] + pair[1]

    fpcalc = statistics.median(total(t) for t in times[runs[0][0]])
    fastest_fpcalc = min(total(t) for t in times[runs[0][0]])
    print(f"\nCPU seconds (user + system) for {os.path.basename(music)}, "
          f"{rounds} alternating rounds:")
    print(f"  {'':36s} {'median':>7s} {'user':>7s} {'system':>7s} {'x fpcalc':>9s} "
          f"{'fastest':>8s}")
    for name, _, _ in runs:
        median = statistics.median(total(t) for t in times[name])
        user = statistics.median(t[0] for t in times[name])
        system = statistics.median(t[1] for t in times[name])
        fastest = min(total(t) for t in times[name])
        print(f"  {name:36s} {median:7.4f} {user:7.4f} {system:7.4f} {median / fpcalc:9.3f} "
              f"{fastest / fastest_fpcalc:8.3f}")
    print("  (x fpcalc: the ratio of the medians; fastest: the ratio of the fastest runs;")
    print("   the same blocks on every path: " + checksums.pop() + ")")


def wall_seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def measure_jobs(build, music, jobs, rounds):
    mirel = os.path.join(build, "tools", "mirel")
    if not os.access(mirel, os.X_OK):
        print(f"\n(no {mirel}: the -j throughput is left out)")
        return
    cores = os.cpu_count() or 1
    jobs = [n for n in jobs if n <= cores]
    with tempfile.TemporaryDirectory() as work:
        first = os.path.join(work, "music.pcm")
        with open(music, "rb") as source, open(first, "wb") as target:
            source.seek(44)  # the canonical WAV header that sox writes
            target.write(source.read())
        files = [first]
        for i in range(1, max(jobs)):
            copy = os.path.join(work, f"music{i}.pcm")
            shutil.copyfile(first, copy)
            files.append(copy)
        base = [mirel, "fingerprint", "-q", "--raw", "--rate", str(RATE),
                "--resampler", "builtin"]
        single = min(wall_seconds(base + ["-j", "1", first]) for _ in range(rounds))
        minutes = os.path.getsize(first) / (RATE * 2 * 60)
        print(f"\nmirel fingerprint -j N on N files of {minutes:.0f} minutes each "
              f"(best of {rounds}), nproc {cores}:")
        print(f"  {'N':>3s} {'wall s':>8s} {'speed-up':>9s} {'per job':>8s}")
        for n in jobs:
            wall = min(wall_seconds(base + ["-j", str(n)] + files[:n]) for _ in range(rounds))
            speedup = n * single / wall
            print(f"  {n:3d} {wall:8.3f} {speedup:9.2f} {speedup / n:8.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--minutes", type=int, default=31)
    parser.add_argument("--jobs", type=int, nargs="*", default=[1, 2, 4, 8])
    parser.add_argument("--no-fpcalc", action="store_true", help="only the -j throughput")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    music = os.path.join(build, "speed", f"music-{args.minutes}min.wav")
    make_music(args.minutes, music)
    print(f"nproc {os.cpu_count()}; build {build}")
    if not args.no_fpcalc:
        compare_with_fpcalc(build, music, args.rounds)
    if args.jobs:
        measure_jobs(build, music, args.jobs, args.rounds)


if __name__ == "__main__":
    main()
