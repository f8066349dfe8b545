"""mirel.load and mirel.save: the library's hash files."""

import os
import stat
import struct
import subprocess
import threading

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


def private_file(path):
    path.write_bytes(b"old contents")
    path.chmod(0o600)


def link_to_a_file(path):
    (path.parent / "linked.mra1").write_bytes(b"old contents")
    path.symlink_to("linked.mra1")


def device(path):
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # as /dev/null
    except PermissionError:
        pytest.skip("device nodes cannot be made here")


# What saving over an existing target leaves, as `mirel fingerprint -o`
# leaves it: a file keeps its mode, a link stays a link to the new contents,
# a pipe and a device stay what they are and get the bytes.
@pytest.mark.parametrize("make,kind,mode", [
    (private_file, stat.S_IFREG, 0o600),
    (link_to_a_file, stat.S_IFLNK, None),
    (lambda path: os.mkfifo(path), stat.S_IFIFO, None),
    (device, stat.S_IFCHR, None),
], ids=["mode 600", "symbolic link", "pipe", "device"])
def test_save_keeps_what_the_target_is(tmp_path, tune_blocks, make, kind, mode):
    mirel.save(tmp_path / "plain.mra1", tune_blocks)
    expected = (tmp_path / "plain.mra1").read_bytes()
    target = tmp_path / "tune.mra1"
    make(target)
    received = []
    if kind == stat.S_IFIFO:
        reader = threading.Thread(target=lambda: received.append(target.read_bytes()),
                                  daemon=True)
        reader.start()
    mirel.save(target, tune_blocks)
    if kind == stat.S_IFIFO:
        reader.join(timeout=30)  # a save that did not write the pipe leaves it waiting
        assert received == [expected]
    info = os.lstat(target)
    assert stat.S_IFMT(info.st_mode) == kind
    if mode is not None:
        assert stat.S_IMODE(info.st_mode) == mode
    if kind in (stat.S_IFREG, stat.S_IFLNK):
        assert target.read_bytes() == expected
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["plain.mra1", "tune.mra1"] + (["linked.mra1"] if kind == stat.S_IFLNK else []))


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
