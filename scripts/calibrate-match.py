#!/usr/bin/env python3
"""Measures `mirel compare` scores for pairs that should match (a recording
and a degraded copy of it) and pairs that should not (unrelated recordings),
to choose the score above which compare reports a match.

Recordings: sentences spoken by espeak-ng in several voices, and short
pieces of music generated with sox. Degradations: noise, telephone band,
a telephone band with a cut start, a low sample rate, a low-pass with a cut
start and less gain, 30 dB less gain. Usage:

    scripts/calibrate-match.py path/to/mirel [work-dir]
"""
import itertools
import json
import os
import subprocess
import sys
import tempfile

SENTENCES = [
    ("en-us", "The quick brown fox jumps over the lazy dog while seven small birds sing in the garden."),
    ("en-gb", "Fingerprints tell recordings apart by how their sound changes over time."),
    ("en-us", "A completely different sentence about weather, trains and the price of bread in small towns."),
    ("de", "Der Zug nach Hamburg faehrt heute wegen Bauarbeiten eine halbe Stunde spaeter ab."),
    ("fr", "Le petit chat dort au soleil pendant que la pluie tombe sur la ville endormie."),
    ("en-gb", "Please remember to switch off the lights and lock the door before you leave the office."),
    ("es", "La musica suena en la plaza mientras los ninos juegan cerca de la fuente antigua."),
    ("en-us", "Numbers like four hundred and twelve or nine thousand sound alike to a careless listener."),
]

MELODIES = [
    "C4 E4 G4 C5 G4 E4 C4 G3",
    "A3 C4 E4 A4 G4 E4 D4 C4",
    "D4 F4 A4 D5 C5 A4 F4 D4",
    "E4 E4 F4 G4 G4 F4 E4 D4",
    "G3 B3 D4 G4 F4 D4 B3 G3",
    "F4 A4 C5 A4 F4 C4 F4 A4",
]


def sh(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def make_speech(work, index, voice, text):
    raw = os.path.join(work, f"speech{index}_raw.wav")
    out = os.path.join(work, f"speech{index}.wav")
    sh("espeak-ng", "-v", voice, "-w", raw, text)
    sh("sox", "-R", raw, "-r", "22050", out, "pad", "0.3", "0.3")
    return out


# Each piece has its own tempo: pieces that share notes, timbre and tempo
# note for note are alike for a fingerprint, whatever their names.
TEMPI = [0.30, 0.22, 0.40, 0.27, 0.35, 0.45]


def make_music(work, index, melody, wave):
    parts = []
    length = TEMPI[index % len(TEMPI)]
    for n, note in enumerate(melody.split() * 4):
        part = os.path.join(work, f"m{index}_{n}.wav")
        sh("sox", "-R", "-n", "-r", "22050", "-c", "1", part, "synth", str(length), wave, note,
           "fade", "0", str(length), str(length / 3))
        parts.append(part)
    out = os.path.join(work, f"music{index}.wav")
    sh("sox", "-R", *parts, out)
    return out


def degrade(work, source, name, effect):
    out = os.path.join(work, os.path.basename(source)[:-4] + "_" + name + ".wav")
    if effect == "noise":
        seconds = sh("soxi", "-D", source).stdout.decode().strip()
        noise = out + ".noise.wav"
        sh("sox", "-R", "-n", "-r", "22050", "-c", "1", noise, "synth", seconds, "pinknoise", "vol", "0.15")
        sh("sox", "-R", "-m", source, noise, out)
    elif effect == "phone":
        sh("sox", "-R", source, "-r", "8000", out, "sinc", "300-3400", "trim", "0.7")
    elif effect == "lowrate":
        sh("sox", "-R", source, "-r", "6000", out, "trim", "0.45")
    elif effect == "lowpass":
        sh("sox", "-R", source, "-r", "11025", out, "gain", "-6", "lowpass", "2500", "trim", "1.1")
    elif effect == "quiet":
        sh("sox", "-R", source, out, "gain", "-30", "trim", "0.2")
    return out


def compare(mirel, a, b):
    run = subprocess.run([mirel, "compare", "--json", "-q", a, b], capture_output=True)
    if run.returncode > 1:
        raise RuntimeError(run.stderr.decode())
    return json.loads(run.stdout)


def main():
    mirel = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="mirel-calibrate-")
    os.makedirs(work, exist_ok=True)
    recordings = [make_speech(work, i, v, t) for i, (v, t) in enumerate(SENTENCES)]
    recordings += [make_music(work, i, m, ["pluck", "square", "sine"][i % 3]) for i, m in enumerate(MELODIES)]

    matching = []
    for source in recordings:
        for effect in ["noise", "phone", "lowrate", "lowpass", "quiet"]:
            result = compare(mirel, source, degrade(work, source, effect, effect))
            matching.append((result["score"], result["matched_blocks"], os.path.basename(source), effect))
    unrelated = []
    for a, b in itertools.combinations(recordings, 2):
        result = compare(mirel, a, b)
        unrelated.append((result["score"], result["matched_blocks"], os.path.basename(a), os.path.basename(b)))

    matching.sort()
    unrelated.sort()
    print(f"copies ({len(matching)} pairs): lowest scores")
    for row in matching[:8]:
        print("  score %3d  blocks %4d  %s %s" % row)
    print(f"unrelated ({len(unrelated)} pairs): highest scores")
    for row in unrelated[-8:]:
        print("  score %3d  blocks %4d  %s %s" % row)


if __name__ == "__main__":
    main()
