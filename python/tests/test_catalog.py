"""mirel.Catalog: tracks in a catalog file, and which of them a clip comes from."""

import datetime
import threading

import numpy as np
import pytest

import mirel
from conftest import make_tune

MATCH_KEYS = {"track", "offset", "offset_blocks", "score", "bit_error_rate", "duration",
              "evidence", "speed"}
TRACK_KEYS = {"name", "id", "duration", "blocks", "added", "source"}


@pytest.fixture(scope="module")
def tunes():
    """Three unrelated 20 s tunes: name -> samples. Each sweeps from its own
    frequency: the same sweep at another gain is the same audio, which the
    catalog finds."""
    return {f"tune-{seed}": make_tune(20, seed=seed + 10, base=300.0 * 1.6 ** seed) * (seed + 1) // 3
            for seed in range(3)}


@pytest.fixture
def catalog(tmp_path, tunes):
    with mirel.Catalog(tmp_path / "music.db") as opened:
        for name, samples in tunes.items():
            opened.add(name, mirel.fingerprint(samples, 8000), source=name + ".wav")
        yield opened


@pytest.mark.parametrize("start,seconds", [(0.0, 5.0), (7.25, 4.0), (12.5, 7.5)])
def test_a_cut_of_blocks_is_found_at_its_offset(catalog, tunes, start, seconds):
    blocks = mirel.fingerprint(tunes["tune-1"], 8000)
    first = int(start * 16)
    match, = catalog.identify(blocks[first:first + int(seconds * 16)])
    assert set(match) == MATCH_KEYS
    assert (match["track"], match["offset"], match["offset_blocks"]) == ("tune-1", start, first)
    assert match["score"] == 99 and match["bit_error_rate"] == 0.0
    assert match["speed"] == 1.0


@pytest.mark.parametrize("layout", ["mono", "stereo frames", "stereo interleaved", "44.1 kHz"])
def test_samples_are_identified_at_their_offset(catalog, tunes, layout):
    clip = tunes["tune-2"][8000 * 6:8000 * 12]
    if layout == "mono":
        matches = catalog.identify(clip)
    elif layout == "stereo frames":
        matches = catalog.identify(np.stack([clip, clip // 2], axis=1))
    elif layout == "stereo interleaved":
        matches = catalog.identify(np.stack([clip, clip], axis=1).ravel(), channels=2)
    else:
        matches = catalog.identify(np.repeat(clip, 441)[::80], rate=44100)
    assert matches[0]["track"] == "tune-2"
    assert matches[0]["offset"] == pytest.approx(6.0, abs=0.07)


def played_at(samples, speed):
    """The samples played `speed` times as fast (resampled: pitch and tempo)."""
    return np.interp(np.arange(0, samples.size - 1, speed), np.arange(samples.size),
                     samples).round().astype(np.int16)


# Played slow, the tune keeps all of its band at 8 kHz (played fast, its
# noise would leave the top of the band once undone).
@pytest.mark.parametrize("speed", [0.92, 0.90])
def test_samples_played_slow_are_found_with_their_speed(catalog, tunes, speed):
    clip = played_at(tunes["tune-0"][8000 * 5:8000 * 16], speed)[:8000 * 10]
    match, = catalog.identify(clip)
    assert match["track"] == "tune-0"
    assert match["offset"] == pytest.approx(5.0, abs=0.25)
    assert match["speed"] == pytest.approx(speed, abs=0.015)
    assert catalog.identify(clip, max_speed=0) == []


def test_audio_in_no_track_gives_no_match(catalog):
    assert catalog.identify(make_tune(6, seed=99)[::-1].copy()) == []


def test_top_reports_at_most_that_many_tracks(catalog, tunes):
    blocks = mirel.fingerprint(tunes["tune-0"], 8000)
    found = catalog.identify(blocks[32:200], top=3, min_score=0)
    assert 1 <= len(found) <= 3 and found[0]["track"] == "tune-0"
    assert len({m["track"] for m in found}) == len(found)
    doubtful = catalog.identify(blocks[32:200], top=3, min_score=0, min_evidence=0.0)
    assert doubtful[0]["track"] == "tune-0" and len(doubtful) >= len(found)


def test_tracks_and_stats(catalog):
    tracks = catalog.tracks()
    assert [t["name"] for t in tracks] == ["tune-0", "tune-1", "tune-2"]
    assert all(set(t) == TRACK_KEYS for t in tracks)
    assert [t["id"] for t in tracks] == sorted(t["id"] for t in tracks)
    assert tracks[0]["blocks"] == 320 and tracks[0]["duration"] == 20.0
    assert tracks[0]["source"] == "tune-0.wav"
    assert tracks[0]["added"].tzinfo == datetime.timezone.utc
    stats = catalog.stats()
    assert (stats["tracks"], stats["blocks"], stats["block_bytes"]) == (3, 960, 960 * 8)
    assert stats["hours"] == pytest.approx(60 / 3600)
    assert len(catalog) == 3


def test_remove_and_replace(catalog, tunes):
    blocks = mirel.fingerprint(tunes["tune-1"], 8000)
    catalog.remove("tune-1")
    assert catalog.identify(blocks[40:120]) == []
    with pytest.raises(mirel.CatalogError) as raised:
        catalog.remove("tune-1")
    assert raised.value.reason == "no such track"
    with pytest.raises(mirel.CatalogError) as raised:
        catalog.add("tune-0", blocks)
    assert raised.value.reason == "name taken"
    replaced = catalog.add("tune-0", blocks, replace=True, duration=19.5)
    assert replaced["duration"] == 19.5
    assert catalog.identify(blocks[40:120])[0]["track"] == "tune-0"


@pytest.mark.parametrize("name", ["Ünïcödé — ♫", b"raw \xff\xfe bytes", "quote\" and\nnewline"])
def test_names_of_any_bytes_come_back_and_remove(catalog, tunes, name):
    blocks = mirel.fingerprint(tunes["tune-0"], 8000)[:100]
    added = catalog.add(name, blocks)
    listed = [t["name"] for t in catalog.tracks()]
    assert added["name"] in listed
    catalog.remove(added["name"])
    assert added["name"] not in [t["name"] for t in catalog.tracks()]


def test_a_reopened_catalog_holds_its_tracks(tmp_path, tunes):
    path = tmp_path / "kept.db"
    with mirel.Catalog(path) as catalog:
        catalog.add("tune-0", mirel.fingerprint(tunes["tune-0"], 8000))
    assert catalog.closed
    with mirel.Catalog(str(path), "r") as reopened:
        assert [t["name"] for t in reopened.tracks()] == ["tune-0"]
        with pytest.raises(ValueError, match="read-only"):
            reopened.add("tune-1", mirel.fingerprint(tunes["tune-1"], 8000))


@pytest.mark.parametrize("mode,contents,reason", [
    ("r", None, "missing"),
    ("w", None, "missing"),
    ("r", b"not a database at all" * 100, "not a catalog"),
])
def test_files_that_are_no_catalog_raise(tmp_path, mode, contents, reason):
    path = tmp_path / "some.db"
    if contents is not None:
        path.write_bytes(contents)
    with pytest.raises(mirel.CatalogError, match="some.db") as raised:
        mirel.Catalog(path, mode)
    assert raised.value.reason == reason


@pytest.mark.parametrize("call,error", [
    (lambda c, b: c.identify(b.astype(np.int64)), TypeError),
    (lambda c, b: c.identify((b % 1000).astype(np.float32)), TypeError),
    (lambda c, b: c.identify(list(b)), TypeError),
    (lambda c, b: c.identify(b, top=0), ValueError),
    (lambda c, b: c.identify(np.zeros(8000, np.int16), rate=0), ValueError),
    (lambda c, b: c.identify(b, min_evidence=-1.0), ValueError),
    (lambda c, b: c.identify(b, min_evidence=float("nan")), ValueError),
    (lambda c, b: c.identify(b, max_speed=-0.1), ValueError),
    (lambda c, b: c.identify(b, max_speed=0.3), ValueError),
    (lambda c, b: c.add("", b), ValueError),
    (lambda c, b: c.add("empty", b[:0]), ValueError),
    (lambda c, b: c.add(5, b), TypeError),
    (lambda c, b: c.add("two-d", b.reshape(-1, 2)), ValueError),
    (lambda c, b: c.add("negative", b, duration=-1.0), ValueError),
    (lambda c, b: c.add("none long", b, duration=0.0), ValueError),
    (lambda c, b: c.add("nan", b, duration=float("nan")), ValueError),
    (lambda c, b: c.add("endless", b, duration=float("inf")), ValueError),
], ids=["int64 blocks", "float samples", "list", "top 0", "rate 0", "negative evidence",
        "NaN evidence", "negative speed change", "speed change above 0.25", "empty name",
        "no blocks", "int name", "two-dimensional", "negative duration", "zero duration",
        "NaN duration", "infinite duration"])
def test_bad_arguments_raise(catalog, tunes, call, error):
    with pytest.raises(error):
        call(catalog, mirel.fingerprint(tunes["tune-0"], 8000))


def test_bad_mode_raises_value_error(tmp_path):
    with pytest.raises(ValueError, match="mode"):
        mirel.Catalog(tmp_path / "x.db", "rw")


def test_a_closed_catalog_refuses_calls(catalog):
    catalog.close()
    catalog.close()
    for call in (catalog.tracks, catalog.stats, lambda: catalog.identify(np.zeros(40, np.uint64))):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_threads_identify_while_another_adds(catalog, tunes):
    prints = {name: mirel.fingerprint(samples, 8000) for name, samples in tunes.items()}
    found = []
    errors = []

    def identify(name):
        try:
            for start in range(0, 200, 20):
                found.append((name, catalog.identify(prints[name][start:start + 80])[0]["track"]))
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=identify, args=(name,)) for name in prints]
    for thread in threads:
        thread.start()
    for index in range(10):
        catalog.add(f"extra-{index}", mirel.fingerprint(make_tune(5, seed=200 + index), 8000))
    for thread in threads:
        thread.join(timeout=120)
    assert errors == []
    assert len(found) == 30 and all(name == track for name, track in found)
