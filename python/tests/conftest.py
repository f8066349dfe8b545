"""Shared fixtures: the source tree's data, synthetic audio and the mirel tool."""

import shutil
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
VECTOR_DIR = SOURCE_DIR / "tests" / "data" / "vectors"
SAMPLE_DIR = SOURCE_DIR / "data"


def read_vector(name):
    """The PCM of a test vector and its expected blocks as uint64 words."""
    pcm = np.fromfile(VECTOR_DIR / (name + ".pcm"), dtype="<i2")
    lines = (VECTOR_DIR / (name + ".txt")).read_text().split("\n")
    words = [int.from_bytes(bytes.fromhex(line), "little") for line in lines
             if line and not line.startswith("#")]
    return pcm, np.array(words, dtype=np.uint64)


def make_tune(seconds, rate=8000, seed=0, base=300.0):
    """A reproducible tune: a sweep rising from `base` Hz with noise, int16."""
    t = np.arange(int(seconds * rate)) / rate
    noise = np.random.default_rng(seed).normal(0.0, 0.05, t.size)
    return (8000 * (np.sin(2 * np.pi * base * t * (1 + t / 4)) + noise)).astype(np.int16)


@pytest.fixture(scope="session")
def tune():
    """20 s of 8 kHz mono int16."""
    return make_tune(20)


@pytest.fixture(scope="session")
def tune_blocks(tune):
    import mirel

    return mirel.fingerprint(tune, 8000)


@pytest.fixture(scope="session")
def other_blocks():
    """The fingerprint of unrelated audio."""
    import mirel

    pcm, _ = read_vector("chirps-8k-mono")
    return mirel.fingerprint(pcm, 8000)


@pytest.fixture(scope="module")
def tunes():
    """Three unrelated 20 s tunes: name -> samples. Each sweeps from its own
    frequency: the same sweep at another gain is the same audio, which the
    catalog finds."""
    return {f"tune-{seed}": make_tune(20, seed=seed + 10, base=300.0 * 1.6 ** seed) * (seed + 1) // 3
            for seed in range(3)}


@pytest.fixture
def catalog(tmp_path, tunes):
    """A catalog of the tunes, each with the source NAME.wav."""
    import mirel

    with mirel.Catalog(tmp_path / "music.db") as opened:
        for name, samples in tunes.items():
            opened.add(name, mirel.fingerprint(samples, 8000), source=name + ".wav")
        yield opened


@pytest.fixture(scope="session")
def mirel_tool():
    """The installed mirel command, or skip."""
    tool = shutil.which("mirel")
    if tool is None:
        pytest.skip("the mirel command is not on PATH")
    return tool
