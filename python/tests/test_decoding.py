"""mirel.fingerprint_file: audio files through the tool's decoding."""

import json
import subprocess
import sys
import wave

import numpy as np
import pytest

import mirel
from conftest import SAMPLE_DIR, make_tune

SAMPLES = ["sample.flac", "sample-degraded.wav"]


def write_wav(path, samples, rate, channels=1):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.astype("<i2").tobytes())
    return path


@pytest.mark.parametrize("name", SAMPLES)
def test_blocks_are_the_tools(name, mirel_tool):
    path = SAMPLE_DIR / name
    done = subprocess.run([mirel_tool, "fingerprint", "--json", "-q", str(path)],
                          capture_output=True, text=True, timeout=60, check=True)
    tool, = json.loads(done.stdout)
    record = mirel.fingerprint_file(path, details=True)
    expected = np.frombuffer(bytes.fromhex(tool["fingerprint"]), dtype="<u8")
    np.testing.assert_array_equal(record["blocks"], expected)
    np.testing.assert_array_equal(mirel.fingerprint_file(str(path)), expected)
    for key in ("sample_rate", "channels", "decoder", "resampler"):
        assert record[key] == tool[key], key
    assert record["duration"] == pytest.approx(tool["duration"], abs=1e-3)
    assert record["file"] == str(path)


def test_8k_mono_wav_gives_the_blocks_of_its_samples(tmp_path):
    tune = make_tune(6)
    path = write_wav(tmp_path / "tune.wav", tune, 8000)
    np.testing.assert_array_equal(mirel.fingerprint_file(path), mirel.fingerprint(tune, 8000))


@pytest.mark.parametrize("length", [2.5, 4, 9.99])
def test_length_fingerprints_only_the_start(length):
    path = SAMPLE_DIR / "sample.flac"
    whole = mirel.fingerprint_file(path)
    record = mirel.fingerprint_file(path, length=length, details=True)
    assert record["duration"] == pytest.approx(length, abs=1e-4)
    blocks = record["blocks"]
    assert blocks.size == mirel.fingerprint(np.zeros(round(length * 8000), np.int16), 8000).size
    # The resampler's filter drains differently at an earlier end: only the
    # last blocks may differ.
    np.testing.assert_array_equal(blocks[:-3], whole[:blocks.size - 3])


def test_length_beyond_the_file_is_the_whole_file():
    path = SAMPLE_DIR / "sample.flac"
    np.testing.assert_array_equal(mirel.fingerprint_file(path, length=3600),
                                  mirel.fingerprint_file(path))


@pytest.mark.parametrize("length", [0, -1, float("nan"), float("inf")])
def test_length_must_be_positive_seconds(length):
    with pytest.raises(ValueError, match="length"):
        mirel.fingerprint_file(SAMPLE_DIR / "sample.flac", length=length)


@pytest.mark.parametrize("offset,length", [(2.5, None), (5, 3), (0.03, 4)])
def test_offset_and_length_cut_as_the_tools_do(offset, length, mirel_tool):
    path = SAMPLE_DIR / "sample.flac"
    window = ["--offset", str(offset)] + (["--length", str(length)] if length else [])
    done = subprocess.run([mirel_tool, "fingerprint", "--json", "-q", *window, str(path)],
                          capture_output=True, text=True, timeout=60, check=True)
    tool, = json.loads(done.stdout)
    record = mirel.fingerprint_file(path, length, offset=offset, details=True)
    np.testing.assert_array_equal(record["blocks"],
                                  np.frombuffer(bytes.fromhex(tool["fingerprint"]), dtype="<u8"))
    assert record["duration"] == pytest.approx(tool["duration"], abs=1e-3)


@pytest.mark.parametrize("offset", [-1, -0.01, float("nan"), float("inf")])
def test_offset_must_be_seconds_of_zero_or_more(offset):
    with pytest.raises(ValueError, match="offset"):
        mirel.fingerprint_file(SAMPLE_DIR / "sample.flac", offset=offset)


def test_offset_past_the_end_leaves_too_little_audio():
    with pytest.raises(mirel.MirelError, match="sample.flac"):
        mirel.fingerprint_file(SAMPLE_DIR / "sample.flac", offset=60)


# Seconds far beyond any file must not wrap around when they become a
# count of samples: an offset that large lies past the end, as the tool says
# at its own largest offset, and a length that large is all of the file.
@pytest.mark.parametrize("offset", [1e9, 1e15, 9.3e18 / 22050, 1e300, sys.float_info.max])
def test_huge_offsets_lie_past_the_end(offset, mirel_tool):
    path = SAMPLE_DIR / "sample.flac"
    with pytest.raises(mirel.MirelError, match="lies past the end"):
        mirel.fingerprint_file(path, offset=offset)
    done = subprocess.run([mirel_tool, "fingerprint", "--offset", "1e9", str(path)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 3 and "lies past the end" in done.stderr


@pytest.mark.parametrize("offset,length", [(0, 1e15), (0, 1e300), (0, sys.float_info.max),
                                           (5, 1e18), (5, sys.float_info.max)])
def test_huge_lengths_reach_to_the_end(offset, length):
    path = SAMPLE_DIR / "sample.flac"
    np.testing.assert_array_equal(mirel.fingerprint_file(path, length, offset=offset),
                                  mirel.fingerprint_file(path, offset=offset))


def test_a_file_named_dash_is_read_as_a_file(tmp_path, monkeypatch):
    tune = make_tune(3)
    write_wav(tmp_path / "-", tune, 8000)
    monkeypatch.chdir(tmp_path)
    np.testing.assert_array_equal(mirel.fingerprint_file("-"), mirel.fingerprint(tune, 8000))


@pytest.mark.parametrize("make,message", [
    (lambda tmp: (tmp / "notes.txt").write_text("no audio here\n" * 20) and tmp / "notes.txt",
     "notes.txt"),
    (lambda tmp: write_wav(tmp / "click.wav", np.zeros(200, np.int16), 8000), "too short"),
    (lambda tmp: (tmp / "cut.wav").write_bytes(
        write_wav(tmp / "whole.wav", make_tune(2), 8000).read_bytes()[:3000]) and tmp / "cut.wav",
     "cut.wav"),
], ids=["not audio", "shorter than a block", "truncated"])
def test_undecodable_files_raise_with_the_reason(tmp_path, make, message):
    with pytest.raises(mirel.MirelError, match=message) as raised:
        mirel.fingerprint_file(make(tmp_path))
    assert raised.value.code is None


@pytest.mark.parametrize("make,error", [
    (lambda tmp: tmp / "missing.flac", FileNotFoundError),
    (lambda tmp: tmp, IsADirectoryError),
])
def test_unopenable_paths_raise_os_errors(tmp_path, make, error):
    with pytest.raises(error):
        mirel.fingerprint_file(make(tmp_path))


def test_decoded_8k_mono_samples_are_the_files_and_length_cuts_them(tmp_path):
    tune = make_tune(6)
    path = write_wav(tmp_path / "tune.wav", tune, 8000)
    audio = mirel.decode_file(path)
    assert (audio["rate"], audio["duration"]) == (8000, 6.0)
    np.testing.assert_array_equal(audio["samples"], tune)
    np.testing.assert_array_equal(mirel.decode_file(path, 2.5)["samples"], tune[:20000])


def test_decoded_queries_are_identified_as_the_tool_identifies_the_file(tmp_path, mirel_tool):
    catalog_path = tmp_path / "music.db"
    with mirel.Catalog(catalog_path) as catalog:
        catalog.add("sample", mirel.fingerprint_file(SAMPLE_DIR / "sample.flac"))
        query = mirel.decode_file(SAMPLE_DIR / "sample-degraded.wav")
        found = catalog.identify(query["samples"], 2, rate=query["rate"])
    done = subprocess.run([mirel_tool, "identify", "--json", "--top", "2", str(catalog_path),
                           str(SAMPLE_DIR / "sample-degraded.wav")],
                          capture_output=True, text=True, timeout=60, check=True)
    tool, = json.loads(done.stdout)
    assert [m["track"] for m in found] == ["sample"]
    assert found == [pytest.approx(match, abs=0.005) for match in tool["matches"]]  # as printed


@pytest.mark.parametrize("make,error", [
    (lambda tmp: tmp / "missing.flac", FileNotFoundError),
    (lambda tmp: (tmp / "notes.txt").write_text("no audio here\n" * 20) and tmp / "notes.txt",
     mirel.MirelError),
])
def test_files_that_do_not_decode_raise(tmp_path, make, error):
    with pytest.raises(error):
        mirel.decode_file(make(tmp_path))
