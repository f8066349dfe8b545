#!/usr/bin/env python3
"""Fingerprints raw PCM files with the library and with the independent Python
implementation and requires the two to agree exactly: every block, the three
merits after the last frame (compared as doubles, not within a tolerance), the
block count and the Render result, and also the three merits right after every
block's frame (the library side feeds the file a second time in small chunks
for those, which must not change its blocks).

  cross_check.py --library EXE [--runner CMD] --reference SCRIPT [--jobs N] FILE:RATE:CHANNELS...
  cross_check.py --library EXE --reference SCRIPT --generated-clip WORKDIR

With --generated-clip a short clip is made at run time (speech by espeak-ng
over a sox melody when both are installed, else the committed fallback
tests/data/cross_check_clip.raw, 8000 Hz mono) and checked at 8000 Hz mono
and as 44100 Hz stereo.

Exit status 0 when everything agrees, 1 on any difference, 2 on a usage or
tool failure.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FALLBACK_CLIP = os.path.join(HERE, "..", "data", "cross_check_clip.raw")


MERIT_KEYS = ("level_db", "roughness", "level_change")


def parse_fingerprint(text):
    """Returns (blocks, final merits, per-block merits)."""
    blocks = []
    merits = None
    block_merits = []
    for line in text.splitlines():
        if not line:
            continue
        if not line.startswith("#"):
            blocks.append(line.strip())
            continue
        fields = dict(item.split("=", 1) for item in line.split() if "=" in item)
        if line.startswith("# block "):
            if int(line.split()[2]) != len(block_merits):
                raise ValueError("per-block merits out of order")
            block_merits.append(tuple(float(fields[key]) for key in MERIT_KEYS))
            continue
        merits = {
            "level_db": float(fields["level_db"]),
            "roughness": float(fields["roughness"]),
            "level_change": float(fields["level_change"]),
            "blocks": int(fields["blocks"]),
            "render_result": int(fields["render_result"]),
        }
    if merits is None:
        raise ValueError("no merits line")
    return blocks, merits, block_merits


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], done.returncode, done.stderr))
    return parse_fingerprint(done.stdout)


def compare(library, reference, path, rate, channels):
    """Returns (block count, list of difference descriptions)."""
    args = ["--merits-per-block", path, str(rate), str(channels)]
    lib_blocks, lib_merits, lib_trace = run(library + args)
    ref_blocks, ref_merits, ref_trace = run([sys.executable, reference] + args + ["16"])
    differences = []
    if len(lib_blocks) != len(ref_blocks):
        differences.append("block count: library %d, independent %d"
                           % (len(lib_blocks), len(ref_blocks)))
    differing = [i for i, (a, b) in enumerate(zip(lib_blocks, ref_blocks)) if a != b]
    if differing:
        first = differing[0]
        differences.append("%d blocks differ, first at block %d: library %s, independent %s"
                           % (len(differing), first, lib_blocks[first], ref_blocks[first]))
    for key in MERIT_KEYS + ("blocks", "render_result"):
        if lib_merits[key] != ref_merits[key]:
            differences.append("%s: library %r, independent %r"
                               % (key, lib_merits[key], ref_merits[key]))
    if len(lib_trace) != len(ref_trace):
        differences.append("per-block merits: library %d blocks, independent %d"
                           % (len(lib_trace), len(ref_trace)))
    for k, key in enumerate(MERIT_KEYS):
        differing = [i for i, (a, b) in enumerate(zip(lib_trace, ref_trace)) if a[k] != b[k]]
        if differing:
            first = differing[0]
            differences.append("%s after %d blocks' frames differs, first after block %d: "
                               "library %r, independent %r"
                               % (key, len(differing), first, lib_trace[first][k],
                                  ref_trace[first][k]))
    return len(ref_blocks), differences


def sox(*args):
    subprocess.run(["sox", "-R", "-V1"] + list(args), check=True)


def generate_clip(workdir):
    """Returns [(path, rate, channels)] of the clip at 8 kHz mono and 44.1 kHz stereo."""
    os.makedirs(workdir, exist_ok=True)
    mono = os.path.join(workdir, "clip_8k_mono.raw")
    stereo = os.path.join(workdir, "clip_44k1_stereo.raw")
    raw = ["-t", "raw", "-e", "signed", "-b", "16", "-L"]
    if shutil.which("sox") and shutil.which("espeak-ng"):
        speech = os.path.join(workdir, "speech.wav")
        music = os.path.join(workdir, "music.wav")
        mix = os.path.join(workdir, "mix.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "170", "-w", speech,
                        "Seven quiet birds sang in the garden at dawn."], check=True)
        sox("-n", "-r", "22050", "-c", "1", music, "synth", "3", "pluck", "A3",
            "pluck", "E4", "sine", "C5", "tremolo", "4", "50", "gain", "-18")
        sox("-m", speech, music, mix, "trim", "0", "3")
        sox(mix, *raw, "-r", "8000", "-c", "1", mono)
        sox(mix, *raw, "-r", "44100", "-c", "2", stereo, "remix", "1", "1v-0.6")
        print("clip: espeak-ng speech over a sox melody, 3 s")
    else:
        shutil.copyfile(FALLBACK_CLIP, mono)
        # 44.1 kHz stereo from the fallback by sample repetition, so that the
        # averaging path still sees a real signal (two channels, uneven groups).
        data = open(mono, "rb").read()
        frames = [data[i:i + 2] for i in range(0, len(data) - 1, 2)]
        out = bytearray()
        for i in range(len(frames) * 44100 // 8000):
            value = frames[i * 8000 // 44100]
            other = frames[(i * 8000 // 44100 + 3) % len(frames)]
            out += value + other
        open(stereo, "wb").write(bytes(out))
        print("clip: sox or espeak-ng missing, using the committed clip")
    return [(mono, 8000, 1), (stereo, 44100, 2)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", required=True)
    parser.add_argument("--runner", default="",
                        help="command that runs the library program, split at spaces "
                             "(an emulator of the processor it is built for)")
    parser.add_argument("--reference", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--generated-clip", metavar="WORKDIR")
    parser.add_argument("inputs", nargs="*", metavar="FILE:RATE:CHANNELS")
    options = parser.parse_args(argv[1:])

    inputs = []
    if options.generated_clip:
        inputs += generate_clip(options.generated_clip)
    for item in options.inputs:
        path, rate, channels = item.rsplit(":", 2)
        inputs.append((path, int(rate), int(channels)))
    if not inputs:
        parser.error("no inputs")

    failed = 0
    total_blocks = 0
    with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
        library = options.runner.split() + [options.library]
        futures = [pool.submit(compare, library, options.reference, *item)
                   for item in inputs]
        for (path, rate, channels), future in zip(inputs, futures):
            try:
                blocks, differences = future.result()
            except (RuntimeError, ValueError, OSError) as error:
                print("ERROR %s: %s" % (path, error))
                return 2
            total_blocks += blocks
            name = "%s (%d Hz, %d ch)" % (os.path.basename(path), rate, channels)
            if differences:
                failed += 1
                print("DIFFER %s" % name)
                for difference in differences:
                    print("    " + difference)
            else:
                print("same   %s: %d blocks" % (name, blocks))
    print("%d inputs, %d blocks compared" % (len(inputs), total_blocks))
    print("%d passed, %d failed" % (len(inputs) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
