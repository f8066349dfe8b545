"""mirel.Monitor, Catalog.find_segments and Catalog.find_duplicates: the
tracks of a catalog in a long recording or a stream, and the tracks that
share audio."""

import numpy as np
import pytest

import mirel
from conftest import make_tune

RATE = 8000
SEGMENT_KEYS = {"start", "end", "track", "source", "offset", "score", "speed"}
UNKNOWN_KEYS = {"start", "end", "track", "offset", "score", "speed"}


@pytest.fixture(scope="module")
def mix(tunes):
    """12 s of tune-1 from its start, then 12 s of tune-2 from its 4th second."""
    return np.concatenate([tunes["tune-1"][:RATE * 12], tunes["tune-2"][RATE * 4:RATE * 16]])


def as_float(samples, dtype):
    return (samples / 32767).astype(dtype)


# The same recording in every form the catalog takes: (query, rate, channels).
QUERY_FORMS = {
    "int16": lambda mix: (mix, RATE, None),
    "float32": lambda mix: (as_float(mix, np.float32), RATE, None),
    "float64 stereo": lambda mix: (np.stack([as_float(mix, np.float64)] * 2, axis=1), RATE, None),
    "int16 interleaved": lambda mix: (np.repeat(mix, 2), RATE, 2),
    "44.1 kHz": lambda mix: (np.repeat(mix, 441)[::80], 44100, None),
    "blocks": lambda mix: (mirel.fingerprint(mix, RATE), RATE, None),
}


def summary(segments):
    """(track, start, offset) of each known segment, to the second."""
    return [(s["track"], round(s["start"]), round(s["offset"])) for s in segments if s["track"]]


@pytest.mark.parametrize("form", QUERY_FORMS)
def test_find_segments_lists_the_tracks_of_a_mix(catalog, mix, form):
    query, rate, channels = QUERY_FORMS[form](mix)
    segments = catalog.find_segments(query, rate=rate, channels=channels)
    assert summary(segments) == [("tune-1", 0, 0), ("tune-2", 12, 4)]
    assert all(set(s) == SEGMENT_KEYS for s in segments)
    assert [s["source"] for s in segments] == ["tune-1.wav", "tune-2.wav"]
    assert segments[0]["end"] <= segments[1]["start"]


@pytest.mark.parametrize("form", ["int16", "float32", "float64 stereo", "blocks"])
@pytest.mark.parametrize("chunks", [1, 7, 97])
def test_a_monitor_reports_each_track_as_it_starts_and_ends(catalog, mix, form, chunks):
    query, rate, channels = QUERY_FORMS[form](mix)
    monitor = mirel.Monitor(catalog, rate, channels)
    feed = monitor.feed_blocks if form == "blocks" else monitor.feed
    events = [event for chunk in np.array_split(query, chunks) for event in feed(chunk)]
    events += monitor.finish()
    assert [(e["event"], e["track"]) for e in events] == [
        ("start", "tune-1"), ("end", "tune-1"), ("start", "tune-2"), ("end", "tune-2")]
    ended = [{k: v for k, v in e.items() if k != "event"} for e in events if e["event"] == "end"]
    assert ended == catalog.find_segments(query, rate=rate, channels=channels)
    assert monitor.position == pytest.approx(24.0, abs=0.07)


def test_stretches_in_no_track_are_reported_when_asked(catalog, tunes):
    noise = np.random.default_rng(1).normal(0, 3000, RATE * 20).astype(np.int16)
    recording = np.concatenate([tunes["tune-1"], noise, tunes["tune-0"]])
    segments = catalog.find_segments(recording, unknown=True, min_unknown=5)
    assert [s["track"] for s in segments] == ["tune-1", None, "tune-0"]
    assert set(segments[1]) == UNKNOWN_KEYS and segments[1]["offset"] is None
    assert segments[1]["start"] == pytest.approx(20, abs=1) and segments[1]["end"] == pytest.approx(40, abs=1)
    assert [s["track"] for s in catalog.find_segments(recording)] == ["tune-1", "tune-0"]
    monitor = mirel.Monitor(catalog, unknown=True, min_unknown=5)
    events = monitor.feed(recording) + monitor.finish()
    assert [e["track"] for e in events if e["event"] == "end"] == ["tune-1", None, "tune-0"]


def test_a_monitor_keeps_its_catalog_open(tmp_path, tunes):
    with mirel.Catalog(tmp_path / "kept.db") as catalog:
        catalog.add("tune-0", mirel.fingerprint(tunes["tune-0"], RATE))
        monitor = mirel.Monitor(catalog)
    events = monitor.feed(tunes["tune-0"]) + monitor.finish()
    assert [e["track"] for e in events] == ["tune-0", "tune-0"]


@pytest.mark.parametrize("call,error", [
    (lambda c: mirel.Monitor("music.db"), TypeError),
    (lambda c: mirel.Monitor(c, 0), ValueError),
    (lambda c: mirel.Monitor(c).feed(np.zeros(100, np.int32)), TypeError),
    (lambda c: mirel.Monitor(c).feed(np.full(100, np.inf)), ValueError),
    (lambda c: mirel.Monitor(c, 500).feed(np.zeros(1000, np.int16)), ValueError),
    (lambda c: mirel.Monitor(c, channels=3).feed(np.zeros(100, np.int16)), ValueError),
    (lambda c: c.find_segments(np.zeros(100, np.float32), rate=0), ValueError),
    (lambda c: c.find_segments([0, 1, 2]), TypeError),
    (lambda c: c.find_duplicates(min_duration=0.5), ValueError),
], ids=["no catalog", "rate 0", "int32 samples", "infinite samples", "rate 500",
        "no whole frames", "segments at rate 0", "a list", "under a second shared"])
def test_bad_arguments_raise(catalog, call, error):
    with pytest.raises(error):
        call(catalog)


@pytest.mark.parametrize("first,second", [
    ("int16", "float32"), ("int16", "int16 stereo"), ("blocks", "int16"), ("int16", "blocks"),
])
def test_a_monitor_keeps_the_first_feeds_kind_of_input(catalog, tunes, first, second):
    chunks = {"int16": np.zeros(800, np.int16), "float32": np.zeros(800, np.float32),
              "int16 stereo": np.zeros((800, 2), np.int16),
              "blocks": mirel.fingerprint(tunes["tune-0"], RATE)[:20]}
    monitor = mirel.Monitor(catalog)
    feed = {"blocks": monitor.feed_blocks}
    feed.get(first, monitor.feed)(chunks[first])
    with pytest.raises(ValueError):
        feed.get(second, monitor.feed)(chunks[second])


def test_a_finished_monitor_takes_nothing_more(catalog, tunes):
    monitor = mirel.Monitor(catalog)
    monitor.feed(tunes["tune-0"][:RATE])
    monitor.finish()
    with pytest.raises(ValueError):
        monitor.feed(tunes["tune-0"][:RATE])


@pytest.mark.parametrize("added,cut,kind,keep", [
    ("tune-1 copy", slice(None), "same", "tune-1"),
    ("tune-1 part", slice(80, 240), "contained", "tune-1"),
    ("tune-1 with more", "longer", "contained", "tune-1 with more"),
    ("tune-1 edit", "edit", "partial", None),
])
def test_duplicates_give_one_verdict_per_pair(catalog, tunes, added, cut, kind, keep):
    blocks = mirel.fingerprint(tunes["tune-1"], RATE)
    other = mirel.fingerprint(tunes["tune-0"], RATE)
    if cut == "longer":
        blocks = np.concatenate([blocks, other])
    elif cut == "edit":
        blocks = np.concatenate([blocks[:200], mirel.fingerprint(make_tune(12, seed=77), RATE)])
    else:
        blocks = blocks[cut]
    catalog.add(added, blocks, source=added + ".wav")
    pairs = catalog.find_duplicates(min_duration=5)
    verdicts = [p for p in pairs if {p["first"]["track"], p["second"]["track"]} == {"tune-1", added}]
    assert len(verdicts) == 1
    pair, = verdicts
    assert (pair["kind"], pair["keep"], pair["stretches"]) == (kind, keep, 1)
    assert set(pair) == {"first", "second", "duration", "score", "kind", "stretches", "keep"}
    assert (pair["first"]["track"], pair["first"]["source"]) == ("tune-1", "tune-1.wav")
    assert set(pair["first"]) == {"track", "source", "start", "end"}
    assert pair["duration"] == round(pair["duration"], 3) and pair["score"] > 90
    assert catalog.find_duplicates(min_duration=40) == []


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_float_samples_are_identified_as_their_16_bit_copy(catalog, tunes, dtype):
    clip = tunes["tune-2"][RATE * 6:RATE * 12]
    assert catalog.identify(as_float(clip, dtype)) == catalog.identify(clip)
