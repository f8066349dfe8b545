"""mirel.align and mirel.compare: where one fingerprint lies in another."""

import json
import subprocess

import numpy as np
import pytest

import mirel

ALIGNMENT_KEYS = {"offset", "offset_blocks", "overlap_blocks", "bit_errors", "bit_error_rate",
                  "significance"}


def flip_bits(blocks, share, seed=1):
    """A copy of the blocks with about `share` of their bits flipped."""
    rng = np.random.default_rng(seed)
    bits = rng.random((blocks.size, 64)) < share
    masks = np.packbits(bits, axis=1, bitorder="little").view("<u8").ravel()
    return blocks ^ masks


@pytest.mark.parametrize("start,length", [(0, 80), (40, 80), (250, 70), (100, 32), (0, 320)])
def test_a_cut_is_found_at_its_start(tune_blocks, start, length):
    best, = mirel.align(tune_blocks, tune_blocks[start:start + length])
    assert set(best) == ALIGNMENT_KEYS
    assert best["offset_blocks"] == start
    assert best["offset"] == start / 16
    assert best["bit_errors"] == 0 and best["bit_error_rate"] == 0.0
    assert best["overlap_blocks"] == length


def test_b_starting_before_a_has_a_negative_offset(tune_blocks):
    best, = mirel.align(tune_blocks[40:], tune_blocks)
    assert best["offset_blocks"] == -40 and best["offset"] == -2.5


def test_noisy_copy_is_found_with_its_error_rate(tune_blocks):
    best, = mirel.align(tune_blocks, flip_bits(tune_blocks[60:200], 0.1))
    assert best["offset_blocks"] == 60
    assert 0.07 < best["bit_error_rate"] < 0.13


def test_top_alignments_are_distinct_peaks_best_first(tune_blocks):
    clip = tune_blocks[100:180]
    found = mirel.align(tune_blocks, clip, top=5)
    assert 1 < len(found) <= 5
    assert found[0] == mirel.align(tune_blocks, clip)[0]
    significance = [a["significance"] for a in found]
    assert significance == sorted(significance, reverse=True)
    assert len({a["offset_blocks"] for a in found}) == len(found)


@pytest.mark.parametrize("a,b", [(np.zeros(0, np.uint64), np.ones(50, np.uint64)),
                                 (np.ones(50, np.uint64), np.zeros(0, np.uint64))])
def test_nothing_to_align_gives_no_alignment(a, b):
    assert mirel.align(a, b) == []
    result = mirel.compare(a, b)
    assert result["match"] is False and result["score"] == 0


@pytest.mark.parametrize("call", [
    lambda b: mirel.align(b.astype(np.int64), b),
    lambda b: mirel.align(b, b.astype(np.float64)),
    lambda b: mirel.compare(list(b), b),
    lambda b: mirel.align(b, b, top=1.5),
], ids=["int64 a", "float64 b", "list", "float top"])
def test_wrong_types_raise_type_error(tune_blocks, call):
    with pytest.raises(TypeError):
        call(tune_blocks)


@pytest.mark.parametrize("call", [
    lambda b: mirel.align(b, b, top=0),
    lambda b: mirel.compare(b.reshape(-1, 2), b),
    lambda b: mirel.compare(b, b, min_score=100),
    lambda b: mirel.compare(b, b, min_score=-1001),
    lambda b: mirel.compare(b, b, min_blocks=0),
    lambda b: mirel.compare(b, b, min_blocks=2**24 + 1),
    lambda b: mirel.align(b, b, min_overlap=0),
], ids=["top 0", "two-dimensional", "score above 99", "score below -1000", "no blocks",
        "more blocks than an alignment takes", "no overlap"])
def test_wrong_values_raise_value_error(tune_blocks, call):
    with pytest.raises(ValueError):
        call(tune_blocks)


def test_identical_fingerprints_match_with_the_top_score(tune_blocks):
    result = mirel.compare(tune_blocks, tune_blocks)
    assert result["score"] == 99 and result["match"] is True
    assert result["offset_blocks"] == 0 and result["bit_error_rate"] == 0.0


def test_unrelated_fingerprints_do_not_match(tune_blocks, other_blocks):
    result = mirel.compare(tune_blocks, other_blocks)
    assert result["match"] is False
    assert result["score"] < 25


def test_min_score_decides_the_match(tune_blocks):
    noisy = flip_bits(tune_blocks, 0.2)
    score = mirel.compare(tune_blocks, noisy)["score"]
    assert mirel.compare(tune_blocks, noisy, min_score=score)["match"] is True
    assert mirel.compare(tune_blocks, noisy, min_score=score + 1)["match"] is False


def test_compare_gives_the_fields_and_values_of_the_tool(tmp_path, mirel_tool, tune_blocks):
    a, b = tune_blocks, flip_bits(tune_blocks[37:250], 0.08)
    mirel.save(tmp_path / "a.mra1", a)
    mirel.save(tmp_path / "b.mra1", b)
    done = subprocess.run([mirel_tool, "compare", "--json", "-q", str(tmp_path / "a.mra1"),
                           str(tmp_path / "b.mra1")], capture_output=True, text=True, timeout=60)
    tool = json.loads(done.stdout)
    ours = mirel.compare(a, b)
    assert set(ours) == set(tool)
    for key in ("score", "offset_blocks", "matched_blocks", "min_score", "match"):
        assert ours[key] == tool[key], key
    for key in ("matched_a", "matched_b", "alignment", "bit_error_rate", "offset"):
        assert ours[key] == tool[key], key  # rounded alike
    for side in ("a", "b"):
        assert (ours[side]["blocks"], ours[side]["duration"]) == (tool[side]["blocks"], tool[side]["duration"])
