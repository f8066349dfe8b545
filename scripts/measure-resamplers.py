#!/usr/bin/env python3
"""Which way of bringing audio to 8 kHz gives fingerprints closer to those of
the same audio captured at 8 kHz?

For a few recordings (speech from espeak-ng, music generated with sox) at
several sample rates, the reference is the fingerprint of the recording
brought to 8 kHz mono by a high-quality resampler outside the tool. Two
references are used: sox's very-high-quality rate converter (`rate -v`), and,
for rates that are whole multiples of 8 kHz, a steep linear-phase low-pass
filter (`sinc -3700`) followed by keeping every n-th sample (`downsample`),
which shares no code with any resampler. The recording itself is then
fingerprinted by `mirel fingerprint` with `--resampler builtin` (the library's
own mixing and box-car resampler) and with `--resampler soxr` (libsoxr to 8 kHz
mono first), and each is compared with the reference block by block: the bit
error rate is the share of the 64 bits per block that differ (0 = identical
fingerprints, 0.5 = unrelated).

    scripts/measure-resamplers.py path/to/mirel [work-dir] [--all]

Prints a Markdown table of mean figures (those in docs/cli.md come from it); --all
adds one row per recording, rate and reference.
"""
import os
import subprocess
import sys
import tempfile

SPEECH = [
    ("en-us", "The quick brown fox jumps over the lazy dog while seven small birds sing in the garden."),
    ("en-gb", "Please remember to switch off the lights and lock the door before you leave the office."),
    ("de", "Der Zug nach Hamburg faehrt heute wegen Bauarbeiten eine halbe Stunde spaeter ab."),
]
MASTER_RATE = 48000
RATES = [48000, 44100, 32000, 22050, 16000, 11025]


def sh(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout.decode()


def speech_master(work, index, voice, text):
    raw = os.path.join(work, f"speech{index}_espeak.wav")
    out = os.path.join(work, f"speech{index}.wav")
    sh("espeak-ng", "-v", voice, "-s", "150", "-w", raw, text)
    sh("sox", "-R", raw, "-r", str(MASTER_RATE), "-e", "floating-point", "-b", "32", out,
       "rate", "-v", "pad", "0.3", "0.3")
    return out


def music_master(work, index):
    """A stereo piece: plucked melody left of centre, bass and noise hi-hat."""
    melody = ["E4 G4 A4 B4 D5 B4 A4 G4", "C4 E4 G4 C5 A4 F4 D4 B3", "A3 C4 E4 A4 G4 E4 D4 C4"][index]
    step = [0.25, 0.2, 0.3][index]
    notes = []
    for n, note in enumerate(melody.split() * 5):
        part = os.path.join(work, f"music{index}_{n}.wav")
        sh("sox", "-R", "-n", "-r", str(MASTER_RATE), "-c", "1", part, "synth", str(step),
           "pluck", note, "fade", "0", str(step), str(step / 2))
        notes.append(part)
    lead = os.path.join(work, f"music{index}_lead.wav")
    sh("sox", "-R", *notes, lead)
    seconds = sh("soxi", "-D", lead).strip()
    bass = os.path.join(work, f"music{index}_bass.wav")
    sh("sox", "-R", "-n", "-r", str(MASTER_RATE), "-c", "1", bass, "synth", seconds,
       "sawtooth", ["E2", "C2", "A1"][index], "lowpass", "500", "tremolo", str(1 / (4 * step)), "80",
       "vol", "0.3")
    hats = os.path.join(work, f"music{index}_hats.wav")
    sh("sox", "-R", "-n", "-r", str(MASTER_RATE), "-c", "1", hats, "synth", seconds,
       "whitenoise", "highpass", "5000", "tremolo", str(1 / step), "100", "vol", "0.1")
    left = os.path.join(work, f"music{index}_left.wav")
    right = os.path.join(work, f"music{index}_right.wav")
    sh("sox", "-R", "-m", "-v", "0.8", lead, "-v", "0.6", bass, hats, left)
    sh("sox", "-R", "-m", "-v", "0.4", lead, "-v", "0.6", bass, hats, right)
    out = os.path.join(work, f"music{index}.wav")
    sh("sox", "-R", "-M", left, right, "-e", "floating-point", "-b", "32", out, "norm", "-1")
    return out


def at_rate(master, rate, work):
    name = os.path.basename(master)[:-4]
    out = os.path.join(work, f"{name}_{rate}.wav")
    if rate == MASTER_RATE:
        sh("sox", "-R", master, "-b", "16", out)
    else:
        sh("sox", "-R", master, "-r", str(rate), "-b", "16", out, "rate", "-v")
    return out


def reference_rate(source, work):
    out = source[:-4] + "_ref_rate.wav"
    sh("sox", "-R", source, "-c", "1", "-r", "8000", "-e", "floating-point", "-b", "32", out, "rate", "-v")
    return out


def reference_decimate(source, rate):
    if rate % 8000:
        return None
    out = source[:-4] + "_ref_decimate.wav"
    sh("sox", "-R", source, "-c", "1", "-e", "floating-point", "-b", "32", out,
       "sinc", "-n", "4095", "-3700", "downsample", str(rate // 8000))
    return out


def blocks(mirel, path, resampler):
    text = sh(mirel, "fingerprint", "--hex", "-q", "--resampler", resampler, path)
    return [int(line, 16) for line in text.split()]


def ber(a, b):
    n = min(len(a), len(b))
    return sum(bin(x ^ y).count("1") for x, y in zip(a[:n], b[:n])) / (64.0 * n)


def main():
    mirel = sys.argv[1]
    arguments = [a for a in sys.argv[2:] if a != "--all"]
    work = arguments[0] if arguments else tempfile.mkdtemp(prefix="mirel-resamplers-")
    os.makedirs(work, exist_ok=True)
    masters = [("speech " + str(i + 1), speech_master(work, i, v, t)) for i, (v, t) in enumerate(SPEECH)]
    masters += [("music " + str(i + 1), music_master(work, i)) for i in range(3)]

    rows = []  # (recording, rate, reference, ber builtin, ber soxr)
    for label, master in masters:
        for rate in RATES:
            source = at_rate(master, rate, work)
            found = {k: blocks(mirel, source, k) for k in ("builtin", "soxr")}
            for ref_name, ref in (("rate -v", reference_rate(source, work)),
                                  ("sinc + downsample", reference_decimate(source, rate))):
                if ref is None:
                    continue
                reference = blocks(mirel, ref, "builtin")  # 8 kHz mono: no conversion either way
                rows.append((label, rate, ref_name, ber(reference, found["builtin"]),
                             ber(reference, found["soxr"])))

    verbose = "--all" in sys.argv
    if verbose:
        print("| recording | rate (Hz) | reference | BER builtin | BER soxr |")
        print("|---|---|---|---|---|")
        for row in rows:
            print("| %s | %d | %s | %.4f | %.4f |" % row)
        print()

    def mean(values):
        return sum(values) / len(values)

    print(f"Mean bit error rate against the 8 kHz reference, over {len(masters)} recordings:\n")
    print("| reference | rate (Hz) | builtin | soxr |")
    print("|---|---|---|---|")
    for ref_name in ("rate -v", "sinc + downsample"):
        for rate in RATES:
            chosen = [r for r in rows if r[2] == ref_name and r[1] == rate]
            if chosen:
                print(f"| {ref_name} | {rate} | {mean([r[3] for r in chosen]):.4f} | {mean([r[4] for r in chosen]):.4f} |")
    overall = {"builtin": mean([r[3] for r in rows]), "soxr": mean([r[4] for r in rows])}
    print(f"| all | | **{overall['builtin']:.4f}** | **{overall['soxr']:.4f}** |")
    print(f"\ncloser to the 8 kHz captures: {min(overall, key=overall.get)}")

if __name__ == "__main__":
    main()
