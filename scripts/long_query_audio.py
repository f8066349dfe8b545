"""Generated music for long queries, shared by scripts/benchmark-long-queries.py
and scripts/attack-catalog.py: seeded melodies at 8 kHz (plucked notes with
harmonics, noise bursts for drums), a small catalog of them, and long
recordings made of other music with a catalog track placed inside.

Everything is made from fixed seeds, so a run repeats exactly.
"""
import os
import subprocess
import wave

import numpy as np

RATE = 8000


def music(seed, seconds):
    """`seconds` of a melody of its own for each seed, int16 at RATE."""
    random = np.random.default_rng(seed)
    count = int(seconds * RATE)
    mix = np.zeros(count + 2 * RATE)
    beat = 0.18 + 0.02 * int(random.integers(8))
    length = int(beat * 1.5 * RATE)
    t = np.arange(length) / RATE
    decay = np.exp(-4.0 * t / beat)
    starts = np.arange(0.0, seconds, beat)
    notes = random.integers(36, size=len(starts))
    loudness = 0.3 + 0.7 * random.random(len(starts))
    drums = random.integers(3, size=len(starts)) == 0
    burst = RATE // 40
    burst_shape = np.exp(-8.0 * np.arange(burst) / burst)
    for start, note, loud, drum in zip(starts, notes, loudness, drums):
        first = int(start * RATE)
        frequency = 110.0 * 2.0 ** (note / 12.0)
        phase = 2 * np.pi * frequency * t
        mix[first:first + length] += loud * decay * (
            np.sin(phase) + 0.5 * np.sin(2 * phase) + 0.25 * np.sin(3 * phase))
        if drum:
            mix[first:first + burst] += 0.4 * (random.random(burst) - 0.5) * burst_shape
    return np.clip(np.round(mix[:count] * 6000.0), -32768, 32767).astype(np.int16)


def write_wav(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(np.ascontiguousarray(samples, dtype="<i2").tobytes())


# The catalog: 16 tracks of 3 minutes (0.8 hours), seeds 1000 on.
CATALOG_TRACKS = 16
TRACK_SECONDS = 180.0


def track_name(index):
    return "track-%02d" % index


def track_music(index):
    return music(1000 + index, TRACK_SECONDS)


def make_catalog(mirel, directory, path):
    """Writes the tracks as WAV files into `directory` and adds them to a new
    catalog at `path`; returns the WAV paths."""
    os.makedirs(directory, exist_ok=True)
    files = []
    for index in range(CATALOG_TRACKS):
        file = os.path.join(directory, track_name(index) + ".wav")
        if not os.path.exists(file):
            write_wav(file, track_music(index))
        files.append(file)
    subprocess.run([mirel, "catalog", "add", "-q", path] + files, check=True)
    return files


def filler(seed, seconds):
    """Music of no catalog track: pieces of 4 minutes, seeds from 50000 + seed
    x 1000 (never a catalog seed)."""
    pieces = []
    left = seconds
    index = 0
    while left > 0:
        piece = min(240.0, left)
        pieces.append(music(50000 + seed * 1000 + index, piece))
        left -= piece
        index += 1
    return np.concatenate(pieces) if pieces else np.zeros(0, np.int16)


def recording(seconds, track, excerpt_start, excerpt_seconds, place, seed=0):
    """A recording of `seconds` of other music with `excerpt_seconds` of catalog
    track `track` (from `excerpt_start` s into it) starting `place` s into the
    recording (clipped to the recording's end). Returns the samples and where
    the excerpt lies: the expected offset of the query's start in the track."""
    samples = filler(seed, seconds)
    excerpt = track_music(track)[int(excerpt_start * RATE):int((excerpt_start + excerpt_seconds) * RATE)]
    first = int(place * RATE)
    last = min(len(samples), first + len(excerpt))
    samples[first:last] = excerpt[:last - first]
    return samples, excerpt_start - first / RATE
