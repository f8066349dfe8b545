"""mirel.fingerprint: exactly the library's blocks, and no crash on bad input."""

import threading

import numpy as np
import pytest

import mirel
from conftest import make_tune, read_vector

VECTORS = [
    ("chirps-8k-mono", 8000, 1),
    ("silence-burst-tone-8k-mono", 8000, 1),
    ("chirps-44k1-stereo", 44100, 2),
]


@pytest.mark.parametrize("name,rate,channels", VECTORS)
def test_vectors_give_their_expected_blocks(name, rate, channels):
    pcm, expected = read_vector(name)
    blocks = mirel.fingerprint(pcm, rate, channels)
    assert blocks.dtype == np.uint64
    np.testing.assert_array_equal(blocks, expected)


# Other layouts of the same numbers: each must reach the library as the same
# samples.
LAYOUTS = {
    "frames by channels": lambda pcm, c: pcm.reshape(-1, c),
    "big-endian": lambda pcm, c: pcm.astype(">i2"),
    "strided": lambda pcm, c: np.repeat(pcm, 2)[::2],
    "float64 at full scale 1.0": lambda pcm, c: pcm / 32767.0,
    "Fortran-ordered frames": lambda pcm, c: np.asfortranarray(pcm.reshape(-1, c)),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("name,rate,channels", VECTORS)
def test_layouts_of_the_same_samples_give_the_same_blocks(layout, name, rate, channels):
    pcm, expected = read_vector(name)
    samples = LAYOUTS[layout](pcm, channels)
    arguments = (samples, rate) if samples.ndim == 2 else (samples, rate, channels)
    np.testing.assert_array_equal(mirel.fingerprint(*arguments), expected)


def test_float32_samples_are_read_on_the_same_scale(tune, tune_blocks):
    blocks = mirel.fingerprint((tune / 32767.0).astype(np.float32), 8000)
    assert blocks.shape == tune_blocks.shape
    errors = np.unpackbits((blocks ^ tune_blocks).view(np.uint8)).sum()
    assert errors / (64 * blocks.size) < 0.02


@pytest.mark.parametrize("samples", [np.zeros(0, np.int16), np.zeros(400, np.int16),
                                     np.zeros((0, 2), np.float32)], ids=["empty", "short", "no frames"])
def test_audio_shorter_than_one_block_gives_no_blocks(samples):
    blocks = mirel.fingerprint(samples, 8000)
    assert blocks.dtype == np.uint64 and blocks.shape == (0,)


def test_sixteen_blocks_per_second(tune):
    assert mirel.BLOCKS_PER_SECOND == 16
    assert mirel.fingerprint(tune, 8000).size == 20 * 16


# (samples, rate, channels) -> the exception and a part of its message.
BAD_CALLS = [
    (np.zeros(8000, np.int32), 8000, None, TypeError, "int32"),
    (np.zeros(8000, np.uint8), 8000, None, TypeError, "uint8"),
    (np.zeros(8000, np.bool_), 8000, None, TypeError, "bool"),
    (np.zeros(8000, np.complex64), 8000, None, TypeError, "complex64"),
    (np.array(["a", "b"]), 8000, None, TypeError, "<U1"),
    (np.zeros(8000, np.int16), 8000.0, None, TypeError, ""),
    (np.zeros(8000, np.int16), "8000", None, TypeError, ""),
    (np.zeros(8000, np.int16), 0, None, ValueError, "rate"),
    (np.zeros(8000, np.int16), -8000, None, ValueError, "rate"),
    (np.zeros(8000, np.int16), 2**40, None, ValueError, "too wide"),
    (np.zeros(64 * 1000, np.float64), 192000, 64, ValueError, "too wide"),
    (np.zeros(8000, np.int16), 8000, 0, ValueError, "channels"),
    (np.zeros(8000, np.int16), 8000, -2, ValueError, "channels"),
    (np.zeros(8000, np.int16), 8000, 3, ValueError, "whole number of frames"),
    (np.zeros((4000, 2), np.int16), 8000, 1, ValueError, "hold 2 channels"),
    (np.zeros((10, 10, 10), np.int16), 8000, None, ValueError, "3-dimensional"),
    (np.array(5, np.int16), 8000, None, ValueError, "0-dimensional"),
    (np.int16(5), 8000, None, TypeError, "int16"),
    ([0] * 8000, 8000, None, TypeError, "list"),
    (np.full(8000, np.nan, np.float32), 8000, None, ValueError, "sample 0 is NaN"),
    (np.r_[np.zeros(99), np.inf], 8000, None, ValueError, "sample 99 is infinite"),
    (np.full((4000, 2), -np.inf, np.float32), 8000, None, ValueError, "infinite"),
]


@pytest.mark.parametrize("samples,rate,channels,error,message", BAD_CALLS)
def test_bad_arguments_raise_instead_of_crashing(samples, rate, channels, error, message):
    with pytest.raises(error, match=message):
        mirel.fingerprint(samples, rate, channels)


def test_threads_fingerprinting_at_once_each_get_their_own_blocks():
    # The GIL is released while the library computes: concurrent calls must
    # not share state.
    tunes = [make_tune(8, seed=seed) for seed in range(8)]
    expected = [mirel.fingerprint(t, 8000) for t in tunes]
    results = [None] * len(tunes)

    def work(index):
        for _ in range(3):
            results[index] = mirel.fingerprint(tunes[index], 8000)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(tunes))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)
