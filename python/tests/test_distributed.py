"""mirel.distributed on a LocalCluster of worker processes."""

import os

import numpy as np
import pytest

import mirel
from conftest import make_tune
from test_decoding import write_wav

distributed = pytest.importorskip("distributed")
import mirel.distributed  # noqa: E402  (needs Dask)

from dask_cluster import KillOnTask, compute, local_cluster  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


@pytest.fixture(scope="module")
def audio_files(tmp_path_factory):
    """Twelve WAV files of 3 to 8 s at two rates, with their local fingerprints."""
    folder = tmp_path_factory.mktemp("audio")
    paths = []
    for index in range(12):
        rate = 8000 if index % 2 else 22050
        paths.append(str(write_wav(folder / f"tune{index:02d}.wav",
                                   make_tune(3 + index % 6, rate, seed=index), rate)))
    return paths, [mirel.fingerprint_file(path) for path in paths]


@pytest.fixture(scope="module")
def client():
    with local_cluster() as (cluster, client):
        yield client


def assert_records(records, paths, expected):
    assert [r["path"] for r in records] == paths
    for record, blocks in zip(records, expected):
        np.testing.assert_array_equal(record["blocks"], blocks)
        assert record["duration"] == pytest.approx(blocks.size / 16, abs=0.07)


def test_workers_are_other_processes(client):
    pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids


def test_files_are_fingerprinted_exactly_on_the_workers(client, audio_files):
    paths, expected = audio_files
    bag = mirel.distributed.fingerprint_files(paths, client)
    assert bag.npartitions == len(paths)
    assert_records(compute(client, bag), paths, expected)


def test_several_files_per_task_keep_their_order(client, audio_files):
    paths, expected = audio_files
    bag = mirel.distributed.fingerprint_files(paths[::-1], client, files_per_task=5, length=2.0)
    records = compute(client, bag)
    assert [r["path"] for r in records] == paths[::-1]
    assert all(r["duration"] == pytest.approx(2.0) for r in records)


def test_kept_errors_stand_beside_the_other_records(client, audio_files, tmp_path):
    paths, expected = audio_files
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"RIFF and then nothing that decodes")
    records = compute(client, mirel.distributed.fingerprint_files(
        [paths[0], str(broken), paths[1]], client, errors="keep"))
    assert records[1]["path"] == str(broken) and "broken.wav" in records[1]["error"]
    assert records[1]["blocks"] is None and records[1]["duration"] is None
    assert [r["error"] for r in records[::2]] == [None, None]
    assert_records(records[::2], paths[:2], expected[:2])


def test_an_undecodable_file_fails_the_batch_with_its_reason(client, audio_files, tmp_path):
    paths, _ = audio_files
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"no audio")
    bag = mirel.distributed.fingerprint_files(paths[:3] + [str(broken)], client)
    with pytest.raises(mirel.MirelError, match="broken.wav") as raised:
        compute(client, bag)
    assert raised.value.code is None


def test_missing_files_fail_with_file_not_found(client, tmp_path):
    bag = mirel.distributed.fingerprint_files([tmp_path / "missing.wav"], client)
    with pytest.raises(FileNotFoundError):
        compute(client, bag)


def test_no_paths_give_no_records(client):
    assert compute(client, mirel.distributed.fingerprint_files([], client)) == []


@pytest.mark.parametrize("options", [{"errors": "ignore"}, {"files_per_task": 0},
                                     {"files_per_task": 1.5}, {"length": 0},
                                     {"length": float("nan")}])
def test_bad_options_raise_before_any_work(client, audio_files, options):
    with pytest.raises(ValueError):
        mirel.distributed.fingerprint_files(audio_files[0], client, **options)


def test_a_worker_killed_mid_batch_loses_no_record(audio_files, tmp_path):
    paths, expected = audio_files
    with local_cluster() as (cluster, client):
        # The first worker to start its third file dies on the spot; the
        # nanny starts a new one and the scheduler runs the lost files again.
        client.register_worker_plugin(KillOnTask("fingerprint_record", tmp_path / "killed",
                                                 after_tasks=3))
        records = compute(client, mirel.distributed.fingerprint_files(paths, client))
        assert (tmp_path / "killed").exists()
    assert_records(records, paths, expected)


def test_a_file_that_kills_every_worker_fails_the_batch(audio_files, tmp_path):
    paths, _ = audio_files
    with local_cluster(allowed_failures=1) as (cluster, client):
        client.register_worker_plugin(KillOnTask("fingerprint_record", tmp_path / "killed",
                                                 task_index=4))
        bag = mirel.distributed.fingerprint_files(paths, client)
        # The scheduler names whichever task of the computation first reached
        # its limit of dead workers: the file's own, or one that waited on the
        # same workers.
        with pytest.raises(distributed.scheduler.KilledWorker,
                           match="fingerprint_record|bag-from-delayed"):
            compute(client, bag)
