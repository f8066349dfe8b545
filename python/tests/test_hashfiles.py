"""mirel.load and mirel.save: the library's hash files."""

import os
import struct
import subprocess

import numpy as np
import pytest

import mirel
from conftest import VECTOR_DIR, read_vector

HEADER_BYTES = 68


@pytest.fixture
def saved(tmp_path, tune_blocks):
    path = tmp_path / "tune.mra1"
    mirel.save(path, tune_blocks)
    return path


def test_saved_blocks_load_back(saved, tune_blocks):
    loaded = mirel.load(saved)
    assert loaded.dtype == np.uint64
    np.testing.assert_array_equal(loaded, tune_blocks)
    assert saved.stat().st_size == HEADER_BYTES + 8 * tune_blocks.size


def test_file_is_the_one_the_tool_writes(tmp_path, mirel_tool):
    pcm_path = VECTOR_DIR / "chirps-8k-mono.pcm"
    tool_file = tmp_path / "tool.mra1"
    subprocess.run([mirel_tool, "fingerprint", "--raw", "--rate", "8000", "--resampler", "builtin",
                    "-o", str(tool_file), str(pcm_path)], check=True, timeout=60)
    pcm, expected = read_vector("chirps-8k-mono")
    np.testing.assert_array_equal(mirel.load(tool_file), expected)
    mirel.save(tmp_path / "python.mra1", mirel.fingerprint(pcm, 8000))
    assert (tmp_path / "python.mra1").read_bytes() == tool_file.read_bytes()


def test_save_replaces_a_file_and_leaves_no_temporary(tmp_path, tune_blocks):
    path = tmp_path / "tune.mra1"
    path.write_bytes(b"old contents")
    mirel.save(str(path), tune_blocks[:10])
    np.testing.assert_array_equal(mirel.load(str(path)), tune_blocks[:10])
    assert os.listdir(tmp_path) == ["tune.mra1"]


def test_paths_longer_than_the_library_keeps_work(tmp_path, tune_blocks):
    deep = tmp_path / ("d" * 120) / ("e" * 120)
    deep.mkdir(parents=True)
    path = deep / ("f" * 60 + ".mra1")
    assert len(str(path)) > 300
    mirel.save(path, tune_blocks)
    np.testing.assert_array_equal(mirel.load(path), tune_blocks)


def damage(data):
    """Ways to damage a hash file, each with the library's code and words for it."""
    payload = struct.unpack_from("<I", data, 64)[0]
    return {
        "truncated payload": (data[:HEADER_BYTES + 8], 0xC2B00224, "truncated"),
        "truncated header": (data[:40], 0xC2B0020B, "truncated: 40 bytes"),
        "huge payload claimed": (data[:64] + struct.pack("<I", 1 << 30) + data[68:], 0xCA500211,
                                 "too large"),
        "unknown format": (data[:12] + b"zzzz" + data[16:], 0xCA500211, "unknown hash format zzzz"),
        "payload longer than the file": (data[:64] + struct.pack("<I", payload + 80) + data[68:],
                                          0xC2B00224, "truncated"),
    }


@pytest.mark.parametrize("case", ["truncated payload", "truncated header", "huge payload claimed",
                                  "unknown format", "payload longer than the file"])
def test_damaged_files_raise_with_the_library_code(tmp_path, saved, case):
    data, code, words = damage(saved.read_bytes())[case]
    path = tmp_path / "damaged.mra1"
    path.write_bytes(data)
    with pytest.raises(mirel.MirelError) as raised:
        mirel.load(path)
    assert raised.value.code == code
    assert str(raised.value).startswith(f"{path}: {words}")
    assert f"code {code & 0xFFFF}" in str(raised.value)


@pytest.mark.parametrize("contents", [b"", b"just some text\n" * 10], ids=["empty", "text"])
def test_files_that_are_no_hash_files_raise(tmp_path, contents):
    path = tmp_path / "notes.txt"
    path.write_bytes(contents)
    with pytest.raises(mirel.MirelError, match="notes.txt"):
        mirel.load(path)


@pytest.mark.parametrize("make,error", [
    (lambda tmp: tmp / "missing.mra1", FileNotFoundError),
    (lambda tmp: tmp, IsADirectoryError),
])
def test_unopenable_paths_raise_os_errors(tmp_path, make, error):
    with pytest.raises(error):
        mirel.load(make(tmp_path))


@pytest.mark.parametrize("blocks,error", [
    (np.zeros(0, np.uint64), ValueError),
    (np.zeros((2, 5), np.uint64), ValueError),
    (np.zeros(5, np.int64), TypeError),
    (np.zeros(5, np.uint32), TypeError),
    ([1, 2, 3], TypeError),
])
def test_save_refuses_what_is_no_fingerprint(tmp_path, blocks, error):
    with pytest.raises(error):
        mirel.save(tmp_path / "bad.mra1", blocks)
    assert not any(tmp_path.iterdir())


def test_save_into_a_missing_directory_raises(tmp_path, tune_blocks):
    with pytest.raises(mirel.MirelError, match="No such file or directory"):
        mirel.save(tmp_path / "nowhere" / "tune.mra1", tune_blocks)


def test_big_endian_blocks_are_saved_as_their_values(tmp_path, tune_blocks):
    mirel.save(tmp_path / "swapped.mra1", tune_blocks.astype(">u8"))
    np.testing.assert_array_equal(mirel.load(tmp_path / "swapped.mra1"), tune_blocks)
