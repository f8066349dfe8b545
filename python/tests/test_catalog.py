"""mirel.Catalog: tracks in a catalog file, and which of them a clip comes from."""

import datetime
import threading

import numpy as np
import pytest

import mirel
from conftest import make_tune

MATCH_KEYS = {"track", "source", "offset", "offset_blocks", "score", "bit_error_rate", "duration",
              "evidence", "speed"}
TRACK_KEYS = {"name", "id", "duration", "blocks", "added", "source"}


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
    assert stats["hours"] == round(60 / 3600, 3)
    assert len(catalog) == 3


def test_remove_and_replace(catalog, tunes):
    blocks = mirel.fingerprint(tunes["tune-1"], 8000)
    catalog.remove("tune-1")
    assert catalog.identify(blocks[40:120]) == []
    with pytest.raises(mirel.CatalogError) as raised:
        catalog.remove("tune-1")
    assert raised.value.reason == "no_such_track"
    with pytest.raises(mirel.CatalogError) as raised:
        catalog.add("tune-0", blocks)
    assert raised.value.reason == "name_taken"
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
    ("r", b"not a database at all" * 100, "not_a_catalog"),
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
    (lambda c, b: c.identify((b % 1000).astype(np.int32)), TypeError),
    (lambda c, b: c.identify(np.full(8000, np.nan, np.float32)), ValueError),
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
], ids=["int64 blocks", "int32 samples", "NaN samples", "list", "top 0", "rate 0", "negative evidence",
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


def test_a_track_is_found_by_its_name(catalog, tunes):
    found = catalog.find("tune-1")
    assert found == next(t for t in catalog.tracks() if t["name"] == "tune-1")
    assert catalog.find(b"tune-1") == found
    assert catalog.find("tune") is None and catalog.find("tune-10") is None
    catalog.remove("tune-1")
    assert catalog.find("tune-1") is None
    with pytest.raises(TypeError):
        catalog.find(1)


def test_results_have_the_keys_of_the_commands_json(catalog, tunes, tmp_path, mirel_tool):
    """A match, a track and the statistics carry the names `mirel ... --json`
    (and the HTTP service) give them, made in one place there."""
    import json
    import subprocess

    clip = tmp_path / "clip.mra1"
    blocks = mirel.fingerprint(tunes["tune-2"], 8000)[40:200]
    mirel.save(clip, blocks)

    def command(*arguments):
        done = subprocess.run([mirel_tool, *arguments], capture_output=True, check=True)
        return json.loads(done.stdout)

    identified, = command("identify", "--json", catalog.path, str(clip))
    assert set(identified["matches"][0]) == set(catalog.identify(blocks)[0]) == MATCH_KEYS
    listed = command("catalog", "list", "--json", catalog.path)
    assert set(listed[0]) == set(catalog.tracks()[0]) == TRACK_KEYS
    assert set(command("catalog", "stats", "--json", catalog.path)) == set(catalog.stats())
FAULTY_CHILD = """
import sys
import numpy as np
import mirel
blocks = np.load(sys.argv[2])
with mirel.Catalog(sys.argv[1]) as catalog:
    try:
        result = {action}
    except mirel.CatalogError as error:
        print("CatalogError", "failed on purpose" in str(error))
    else:
        print("no error", result)
"""


@pytest.mark.parametrize("fault, action", [
    ("AddTrack:1:full", "catalog.add('tune-new', blocks)"),
    ("AddTrack:1:io", "catalog.add('tune-new', blocks)"),
    ("RemoveTrack:1:io", "catalog.remove('tune-1')"),
    ("ReadBlocks:1:io", "catalog.identify(blocks[40:120])"),
])
def test_a_failing_store_raises_and_loses_nothing(catalog, tunes, tmp_path, fault, action):
    """With its store failing (tests/catalog/faulty_store.h, put in front of
    the SQLite store of a child process), a call raises CatalogError, never
    answers as done or as no match, and the catalog stays as it was."""
    import os
    import subprocess
    import sys
    store = os.environ.get("MIREL_FAULTY_STORE")
    if not store or not os.path.exists(store):
        pytest.skip("MIREL_FAULTY_STORE names no built faulty store")
    path = str(catalog.path)
    catalog.close()
    blocks_file = tmp_path / "blocks.npy"
    np.save(blocks_file, mirel.fingerprint(tunes["tune-1"], 8000))
    env = {**os.environ, "LD_PRELOAD": store, "MIREL_TEST_STORE_FAULT": fault,
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    child = subprocess.run([sys.executable, "-c", FAULTY_CHILD.format(action=action), path, str(blocks_file)],
                           env=env, capture_output=True, text=True, timeout=120)
    assert child.stdout == "CatalogError True\n", child.stdout + child.stderr
    with mirel.Catalog(path, "r") as reopened:
        assert sorted(t["name"] for t in reopened.tracks()) == sorted(tunes)
        assert reopened.identify(np.load(blocks_file)[40:120])[0]["track"] == "tune-1"


def write_wav(path, samples, rate=8000):
    import wave
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.astype("<i2").tobytes())


def test_every_answer_equals_the_commands_json(tunes, tmp_path, mirel_tool):
    """Tracks, matches, segments, monitor events and duplicates of a catalog
    the command made from files, one of them tagged: the same keys, and the
    same figures rounded alike, from Python and from `mirel ... --json`."""
    import json
    import shutil
    import subprocess

    if shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg makes the tagged file")

    def command(*arguments):
        done = subprocess.run([mirel_tool, *arguments], capture_output=True, check=True, cwd=tmp_path)
        return done.stdout.decode()

    write_wav(tmp_path / "song.wav", tunes["tune-1"])
    write_wav(tmp_path / "plain.wav", tunes["tune-2"])
    write_wav(tmp_path / "again.wav", tunes["tune-2"])
    subprocess.run(["ffmpeg", "-loglevel", "error", "-i", "song.wav", "-metadata", "title=Song",
                    "-metadata", "artist=The Band", "-metadata", "album=Tunes", "tagged.flac"],
                   check=True, cwd=tmp_path)
    mix = np.concatenate([tunes["tune-1"][:8000 * 12], tunes["tune-2"][8000 * 4:8000 * 16]])
    write_wav(tmp_path / "mix.wav", mix)
    write_wav(tmp_path / "clip.wav", mix[8000 * 2:8000 * 10])
    command("catalog", "add", "music.mcat", "tagged.flac", "plain.wav", "again.wav")
    with mirel.Catalog(tmp_path / "music.mcat", "r") as catalog:
        listed = json.loads(command("catalog", "list", "--json", "music.mcat"))
        tracks = catalog.tracks()
        assert [{**t, "added": t["added"].strftime("%Y-%m-%dT%H:%M:%SZ")} for t in tracks] == listed
        assert {k: tracks[0][k] for k in ("title", "artist", "album")} == {
            "title": "Song", "artist": "The Band", "album": "Tunes"}
        assert "title" not in tracks[1]

        identified, = json.loads(command("identify", "--json", "--top", "2", "music.mcat", "clip.wav"))
        assert catalog.identify(mix[8000 * 2:8000 * 10], top=2) == identified["matches"]
        assert identified["matches"][0]["source"] == "tagged.flac"
        assert identified["matches"][0]["artist"] == "The Band"

        found, = json.loads(command("identify", "--segments", "--json", "music.mcat", "mix.wav"))
        assert catalog.find_segments(mix) == found["segments"]
        assert found["segments"][0]["title"] == "Song"

        monitor = mirel.Monitor(catalog)
        events = monitor.feed(mix) + monitor.finish()
        lines = [json.loads(line) for line in command("monitor", "--json", "music.mcat", "mix.wav").splitlines()]

        def settled(event):
            """A start event's end is how far the segment was known when it
            was confirmed, which depends on the chunks the stream came in."""
            return {**event, "end": None} if event["event"] == "start" else event
        assert [settled(e) for e in events] == [settled(e) for e in lines]

        pairs = json.loads(command("catalog", "duplicates", "--json", "--min-duration", "5", "music.mcat"))
        assert catalog.find_duplicates(min_duration=5) == pairs
        assert [(p["first"]["track"], p["second"]["track"], p["kind"]) for p in pairs] == [
            ("plain", "again", "same")]


def test_tags_given_to_add_are_kept_as_the_command_keeps_a_files_tags(tunes, tmp_path, mirel_tool):
    """Tags handed to `add` are stored where `mirel catalog add` stores those
    of a tagged file: the command lists both tracks' tags alike, and every
    answer carries them. An empty tag is none, as in a file."""
    import json
    import shutil
    import subprocess

    if shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg makes the tagged file")
    tags = {"title": "Söng ♫", "artist": "The Band", "album": "Tunes"}
    write_wav(tmp_path / "song.wav", tunes["tune-1"])
    metadata = [a for key, value in tags.items() for a in ("-metadata", f"{key}={value}")]
    subprocess.run(["ffmpeg", "-loglevel", "error", "-i", "song.wav", *metadata, "tagged.flac"],
                   check=True, cwd=tmp_path)

    def listed(path):
        done = subprocess.run([mirel_tool, "catalog", "list", "--json", str(path)],
                              capture_output=True, check=True, cwd=tmp_path)
        return {t["name"]: t for t in json.loads(done.stdout)}

    subprocess.run([mirel_tool, "catalog", "add", "-q", "tool.mcat", "tagged.flac"], check=True,
                   cwd=tmp_path)
    blocks = mirel.fingerprint(tunes["tune-1"], 8000)
    with mirel.Catalog(tmp_path / "python.mcat") as catalog:
        added = catalog.add("tagged", blocks, source="tagged.flac", **tags)
        assert {k: added[k] for k in tags} == tags
        catalog.add("bytes", blocks[::-1].copy(), title=b"caf\xc3\xa9", artist="", album=None)
        assert catalog.find("tagged") == added
        assert {k: v for k, v in catalog.find("bytes").items() if k in tags} == {"title": "café"}
        match, = catalog.identify(blocks[40:200])
        assert {k: match[k] for k in tags} == tags
        with pytest.raises(TypeError):
            catalog.add("wrong", blocks, title=1)
    from_tool, = listed(tmp_path / "tool.mcat").values()
    from_python = listed(tmp_path / "python.mcat")
    assert {k: from_python["tagged"][k] for k in tags} == {k: from_tool[k] for k in tags} == tags
    assert "artist" not in from_python["bytes"] and "album" not in from_python["bytes"]
