"""mirel.distributed.build_catalog and ShardedCatalog on a LocalCluster of worker processes."""

import pytest

import mirel
from conftest import make_tune

distributed = pytest.importorskip("distributed")
import mirel.distributed  # noqa: E402  (needs Dask)
from mirel.distributed import shards as shard_module  # noqa: E402

from dask_cluster import KillOnTask, local_cluster  # noqa: E402
from test_distributed import audio_files, client  # noqa: E402,F401  (fixtures)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


def clips(expected):
    """A 4 s cut of every file's blocks, and one of audio in no file."""
    cuts = [blocks[4:44] for blocks in expected]
    return cuts + [mirel.fingerprint(make_tune(4, seed=500), 8000)]


@pytest.fixture(scope="module")
def catalogs(tmp_path_factory, audio_files):
    """The whole catalog and the same tracks in three shards, built locally."""
    folder = tmp_path_factory.mktemp("catalogs")
    paths, expected = audio_files
    whole = str(folder / "whole.db")
    shards = [str(folder / f"shard{index}.db") for index in range(3)]
    with mirel.Catalog(whole) as catalog:
        for index, (path, blocks) in enumerate(zip(paths, expected)):
            catalog.add(f"track{index:02d}", blocks, source=path)
            with mirel.Catalog(shards[index % 3]) as shard:
                shard.add(f"track{index:02d}", blocks, source=path)
    return whole, shards


def whole_answer(whole, queries, top, min_score=None):
    with mirel.Catalog(whole, "r") as catalog:
        return [catalog.identify(query, top, min_score=min_score) for query in queries]


def test_build_catalog_adds_every_file_in_order(client, audio_files, tmp_path):
    paths, expected = audio_files
    added = mirel.distributed.build_catalog(paths, tmp_path / "built.db", client)
    assert [a["name"] for a in added] == [f"tune{i:02d}" for i in range(len(paths))]
    assert [a["error"] for a in added] == [None] * len(paths)
    assert [a["blocks"] for a in added] == [blocks.size for blocks in expected]
    with mirel.Catalog(tmp_path / "built.db", "r") as catalog:
        assert [t["name"] for t in catalog.tracks()] == [a["name"] for a in added]
        assert [t["source"] for t in catalog.tracks()] == paths
        for index, blocks in enumerate(expected):
            assert catalog.identify(blocks[4:44])[0]["track"] == f"tune{index:02d}"


def test_build_catalog_keeps_going_past_kept_errors(client, audio_files, tmp_path):
    paths, _ = audio_files
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"no audio")
    inputs = [paths[0], str(broken), paths[1], paths[0]]
    added = mirel.distributed.build_catalog(inputs, tmp_path / "kept.db", client, errors="keep",
                                            names=["a", "b", "c", "a"])
    assert [a["error"] is None for a in added] == [True, False, True, False]
    assert "broken.wav" in added[1]["error"] and "name" in added[3]["error"]
    with mirel.Catalog(tmp_path / "kept.db", "r") as catalog:
        assert [t["name"] for t in catalog.tracks()] == ["a", "c"]


def test_build_catalog_stops_at_the_first_error_keeping_what_came_before(client, audio_files,
                                                                         tmp_path):
    paths, _ = audio_files
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"no audio")
    with pytest.raises(mirel.MirelError, match="broken.wav"):
        mirel.distributed.build_catalog(paths[:2] + [str(broken)] + paths[2:4],
                                        tmp_path / "stopped.db", client)
    with mirel.Catalog(tmp_path / "stopped.db", "r") as catalog:
        assert [t["name"] for t in catalog.tracks()] == ["tune00", "tune01"]


@pytest.mark.parametrize("top,min_score", [(1, None), (3, 0)])
def test_shards_answer_as_the_whole_catalog(client, catalogs, audio_files, top, min_score):
    whole, shard_paths = catalogs
    queries = clips(audio_files[1])
    with mirel.distributed.ShardedCatalog(client, shard_paths) as sharded:
        assert sharded.stats()["tracks"] == len(audio_files[0])
        answer = sharded.identify(queries, top, min_score=min_score)
    assert answer == whole_answer(whole, queries, top, min_score)
    assert answer[-1] == [] or min_score == 0


def test_each_shard_stays_open_on_one_worker(client, catalogs, audio_files):
    whole, shard_paths = catalogs
    with mirel.distributed.ShardedCatalog(client, shard_paths) as sharded:
        for _ in range(3):
            sharded.identify(clips(audio_files[1]))
        held = client.run(lambda: sorted(shard_module._open_shards))
        assert sorted(path for paths in held.values() for path in paths) == sorted(shard_paths)
        assert all(held.values())  # spread over both workers
    assert all(paths == [] for paths in client.run(lambda: sorted(shard_module._open_shards)).values())


def test_a_short_batch_interval_gives_the_same_answers(catalogs, audio_files):
    whole, shard_paths = catalogs
    queries = clips(audio_files[1])
    with local_cluster() as (cluster, client):
        with mirel.distributed.ShardedCatalog(client, shard_paths, batch_interval=0.0005) as sharded:
            assert sharded.identify(queries, 2) == whole_answer(whole, queries, 2)
            assert set(client.run(lambda dask_worker: dask_worker.batched_stream.interval)
                       .values()) == {0.0005}
        with pytest.raises(ValueError, match="batch_interval"):
            mirel.distributed.ShardedCatalog(client, shard_paths, batch_interval=-1)


def test_one_array_gives_its_matches_alone(client, catalogs, audio_files):
    with mirel.distributed.ShardedCatalog(client, catalogs[1]) as sharded:
        match, = sharded.identify(audio_files[1][5][4:44])
    assert match["track"] == "track05"


@pytest.mark.parametrize("queries,error", [
    ([[1, 2, 3]], TypeError),
    (["blocks"], TypeError),
    ([pytest.importorskip("numpy").zeros(50, "int64")], TypeError),
    ([pytest.importorskip("numpy").zeros((5, 10), "uint64")], ValueError),
])
def test_bad_queries_raise_before_any_work(client, catalogs, queries, error):
    with mirel.distributed.ShardedCatalog(client, catalogs[1]) as sharded:
        with pytest.raises(error):
            sharded.identify(queries)
        with pytest.raises(ValueError):
            sharded.identify([], top=0)


def test_a_missing_shard_fails_with_its_name(client, catalogs, tmp_path):
    with pytest.raises(mirel.CatalogError, match="nowhere.db") as raised:
        mirel.distributed.ShardedCatalog(client, catalogs[1] + [str(tmp_path / "nowhere.db")])
    assert raised.value.reason == "missing"


def test_a_worker_killed_mid_batch_leaves_the_answer_whole(catalogs, audio_files, tmp_path):
    whole, shard_paths = catalogs
    queries = clips(audio_files[1])
    with local_cluster() as (cluster, client):
        with mirel.distributed.ShardedCatalog(client, shard_paths) as sharded:
            # The first worker to start its second shard's work dies; its shards
            # open again on the other worker, or on the one the nanny starts.
            client.register_worker_plugin(KillOnTask("mirel-identify_on_shard", tmp_path / "killed",
                                                     after_tasks=2))
            answers = [sharded.identify(queries, 2, min_score=0) for _ in range(3)]
            assert (tmp_path / "killed").exists()
    expected = whole_answer(whole, queries, 2, min_score=0)
    assert answers == [expected] * 3


def test_a_shard_that_kills_every_worker_fails_the_batch(catalogs, audio_files):
    with local_cluster(allowed_failures=1) as (cluster, client):
        sharded = mirel.distributed.ShardedCatalog(client, catalogs[1])
        client.register_worker_plugin(KillOnTask("mirel-identify_on_shard-1-", always=True))
        # Named is the first of the batch's tasks to reach the limit of dead
        # workers: shard 1's, or another shard's that waited on them.
        with pytest.raises(distributed.scheduler.KilledWorker, match="identify_on_shard"):
            sharded.identify(clips(audio_files[1]))


@pytest.fixture(scope="module")
def placed(client, tmp_path_factory, audio_files):
    """The tracks added to three new shards through a writable sharded
    catalog, and to one whole catalog."""
    folder = tmp_path_factory.mktemp("placed")
    paths, expected = audio_files
    whole = str(folder / "whole.db")
    shard_paths = [str(folder / f"part{index}.db") for index in range(3)]
    with mirel.Catalog(whole) as catalog, \
            mirel.distributed.ShardedCatalog(client, shard_paths, mode="c") as sharded:
        for index, (path, blocks) in enumerate(zip(paths, expected)):
            catalog.add(f"track{index:02d}", blocks, source=path)
            sharded.add(f"track{index:02d}", blocks, source=path)
    return whole, shard_paths


def names_in(path):
    with mirel.Catalog(path, "r") as catalog:
        return [track["name"] for track in catalog.tracks()]


def test_each_track_lies_in_the_shard_its_name_gives(placed, audio_files):
    _, shard_paths = placed
    held = [names_in(path) for path in shard_paths]
    assert sorted(name for names in held for name in names) == \
        [f"track{index:02d}" for index in range(len(audio_files[0]))]
    for index, names in enumerate(held):
        assert names and all(mirel.distributed.shard_of(name, 3) == index for name in names)


def sample_clips():
    """Samples of a cut of two of the files' audio (8 kHz ones), and of audio in none."""
    return [make_tune(4, 8000, seed=1)[8000:24000], make_tune(5, 8000, seed=3)[4000:28000],
            make_tune(4, seed=501)]


@pytest.mark.parametrize("options", [
    {"top": 1},
    {"top": 3, "min_score": 0},
    {"top": 2, "min_evidence": 0.5},
    {"top": 1, "min_score": 60},
    {"top": 4, "min_score": 0, "min_evidence": 0},
    {"top": 1, "max_speed": 0},
])
def test_shards_placed_by_name_answer_as_one_catalog(client, placed, audio_files, options):
    whole, shard_paths = placed
    queries = clips(audio_files[1]) + sample_clips()
    with mirel.distributed.ShardedCatalog(client, shard_paths) as sharded:
        answer = sharded.identify(queries, **options)
    with mirel.Catalog(whole, "r") as catalog:
        expected = [catalog.identify(query, **options) for query in queries]
    assert answer == expected
    assert [m[0]["track"] for m in answer[:len(audio_files[0])]] == \
        [f"track{index:02d}" for index in range(len(audio_files[0]))]
    assert [m[0]["track"] for m in answer[-3:-1]] == ["track01", "track03"]


def test_a_track_added_goes_to_its_one_shard_and_is_found_at_once(client, audio_files, tmp_path):
    blocks = audio_files[1]
    shard_paths = [str(tmp_path / f"s{index}.db") for index in range(3)]
    home = mirel.distributed.shard_of("song", 3)
    with mirel.distributed.ShardedCatalog(client, shard_paths, mode="c") as sharded:
        assert sharded.identify(blocks[0][4:44]) == []
        added = sharded.add("song", blocks[0], source="song.wav")
        assert (added["shard"], added["name"], added["source"]) == (home, "song", "song.wav")
        assert sharded.identify(blocks[0][4:44])[0]["track"] == "song"
        assert sharded.add("song", blocks[1], replace=True)["shard"] == home
        assert sharded.identify(blocks[0][4:44]) == []
        assert sharded.identify(blocks[1][4:44])[0]["track"] == "song"
        with pytest.raises(mirel.CatalogError) as taken:
            sharded.add("song", blocks[2])
        assert taken.value.reason == "name_taken"
        sharded.add("other", blocks[2])
        sharded.remove("song")
        assert sharded.identify(blocks[1][4:44]) == []
        with pytest.raises(mirel.CatalogError) as removed:
            sharded.remove("song")
        assert removed.value.reason == "no_such_track"
        assert sharded.stats()["tracks"] == 1
    assert [names_in(path) for path in shard_paths] == \
        [["other"] if index == mirel.distributed.shard_of("other", 3) else [] for index in range(3)]


@pytest.mark.parametrize("name,error", [(7, TypeError), ("", ValueError), (b"", ValueError)])
def test_a_bad_track_name_is_refused(client, audio_files, tmp_path, name, error):
    shard_paths = [str(tmp_path / f"s{index}.db") for index in range(2)]
    with mirel.distributed.ShardedCatalog(client, shard_paths, mode="c") as sharded:
        with pytest.raises(error):
            sharded.add(name, audio_files[1][0])


def test_shards_split_otherwise_open_for_reading_only(client, catalogs, audio_files):
    _, round_robin = catalogs
    with pytest.raises(ValueError, match="belongs in shard"):
        mirel.distributed.ShardedCatalog(client, round_robin, mode="w")
    with mirel.distributed.ShardedCatalog(client, round_robin) as sharded:
        with pytest.raises(ValueError, match="read only"):
            sharded.add("new", audio_files[1][0])
        with pytest.raises(ValueError, match="read only"):
            sharded.remove("track00")


@pytest.mark.parametrize("arguments,error", [
    ({"shard_paths": [], "mode": "r"}, ValueError),
    ({"shard_paths": ["a.db", "a.db"], "mode": "c"}, ValueError),
    ({"shard_paths": ["a.db"], "mode": "x"}, ValueError),
])
def test_bad_openings_are_refused(client, tmp_path, arguments, error):
    with pytest.raises(error):
        mirel.distributed.ShardedCatalog(client, **arguments)


@pytest.mark.parametrize("shards", [0, -1, True, 2.0])
def test_shard_of_needs_a_positive_count(shards):
    with pytest.raises(ValueError):
        mirel.distributed.shard_of("song", shards)


def test_a_writable_shard_moves_with_its_tracks_when_its_worker_dies(audio_files, tmp_path):
    blocks = audio_files[1]
    shard_paths = [str(tmp_path / f"s{index}.db") for index in range(3)]
    queries = [b[4:44] for b in blocks]
    with local_cluster() as (cluster, client):
        with mirel.distributed.ShardedCatalog(client, shard_paths, mode="c") as sharded:
            for index, track in enumerate(blocks):
                sharded.add(f"track{index:02d}", track)
            client.register_worker_plugin(KillOnTask("mirel-identify_on_shard", tmp_path / "killed",
                                                     after_tasks=2))
            answers = [sharded.identify(queries) for _ in range(3)]
            assert (tmp_path / "killed").exists()
            sharded.add("late", blocks[0][::-1].copy())
            assert sharded.identify(blocks[0][::-1][10:50].copy())[0]["track"] == "late"
            held = client.run(lambda: sorted(shard_module._open_shards))
            assert sorted(p for paths in held.values() for p in paths) == sorted(shard_paths)
    assert all([m[0]["track"] for m in answer] == [f"track{index:02d}" for index in range(12)]
               for answer in answers)
