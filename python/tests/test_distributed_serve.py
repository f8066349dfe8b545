"""python3 -m mirel.distributed.serve: mirel serve's identify requests answered
from shards on a LocalCluster, side by side with mirel serve on one catalog of
the same tracks."""

import subprocess
import sys

import numpy as np
import pytest

import mirel
from conftest import SAMPLE_DIR, make_tune
from test_decoding import write_wav

distributed = pytest.importorskip("distributed")
import mirel.distributed  # noqa: E402  (needs Dask)

from http_service import Service  # noqa: E402
from test_distributed import audio_files, client  # noqa: E402,F401  (fixtures)

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

BLOCKS = {"Content-Type": "application/x-mirel-blocks"}


@pytest.fixture(scope="module")
def tracks(audio_files):
    """The test files' fingerprints and the sample's, by name."""
    named = {f"track{index:02d}": blocks for index, blocks in enumerate(audio_files[1])}
    named["sample"] = mirel.fingerprint_file(SAMPLE_DIR / "sample.flac")
    return named


@pytest.fixture(scope="module")
def catalogs(client, tracks, tmp_path_factory):
    """One catalog of the tracks, and the same tracks in three shards."""
    folder = tmp_path_factory.mktemp("served")
    whole = str(folder / "whole.mcat")
    shard_paths = [str(folder / f"part{index}.mcat") for index in range(3)]
    with mirel.Catalog(whole) as catalog, \
            mirel.distributed.ShardedCatalog(client, shard_paths, mode="c") as sharded:
        for name, blocks in tracks.items():
            catalog.add(name, blocks)
            sharded.add(name, blocks)
    return whole, shard_paths


def front_end_command(client, shard_paths, *options):
    command = [sys.executable, "-m", "mirel.distributed.serve", "--scheduler",
               client.scheduler.address, "--listen", "127.0.0.1:0", *options]
    for path in shard_paths:
        command += ["--shard", path]
    return command


@pytest.fixture(scope="module")
def services(client, catalogs, mirel_tool):
    """The front end on the shards and mirel serve on the whole catalog."""
    whole, shard_paths = catalogs
    sharded = Service(front_end_command(client, shard_paths, "--max-body", "200000"))
    single = Service([mirel_tool, "serve", whole, "--listen", "127.0.0.1:0",
                      "--max-body", "200000"])
    yield sharded, single
    assert sharded.stop() == 0, sharded.log
    assert single.stop() == 0, single.log


def noise(seconds, rate=8000):
    return np.random.default_rng(12345).normal(0, 3000, seconds * rate).astype(np.int16)


def hash_file(tmp_path, blocks):
    mirel.save(tmp_path / "query.mra1", blocks)
    return (tmp_path / "query.mra1").read_bytes()


def wav(tmp_path, samples, rate=8000):
    return write_wav(tmp_path / "query.wav", samples, rate).read_bytes()


QUERIES = {
    "blocks found": lambda t, tmp: ("", BLOCKS, t["track03"][4:44].tobytes()),
    "blocks found, top 3, min_score 0": lambda t, tmp: (
        "?top=3&min_score=0", BLOCKS, t["track06"][2:50].astype("<u8").tobytes()),
    "blocks of nothing": lambda t, tmp: (
        "?top=2", BLOCKS, mirel.fingerprint(make_tune(4, seed=900), 8000).tobytes()),
    "hash file": lambda t, tmp: ("?top=2", {}, hash_file(tmp, t["sample"][30:150])),
    "audio file": lambda t, tmp: ("?top=2", {}, (SAMPLE_DIR / "sample-degraded.wav").read_bytes()),
    "8 kHz audio cut": lambda t, tmp: ("", {"Content-Type": "audio/wav"},
                                       wav(tmp, make_tune(5, 8000, seed=3)[4000:30000])),
    "audio of nothing": lambda t, tmp: ("?top=2", {}, wav(tmp, noise(5))),
}


@pytest.mark.parametrize("query", QUERIES)
def test_identify_answers_as_mirel_serve_on_one_catalog(services, tracks, tmp_path, query):
    parameters, headers, body = QUERIES[query](tracks, tmp_path)
    answers = [service.request("POST", "/v1/identify" + parameters, body, headers)
               for service in services]
    (status, head, document), (single_status, _, single_document) = answers
    assert (status, document) == (single_status, single_document)
    assert status == 200 and head["Content-Type"] == "application/json"
    assert bool(document["matches"]) == ("nothing" not in query)


ERRORS = {
    "top 0": ("?top=0", BLOCKS, b"\0" * 800, 400),
    "top not a number": ("?top=x", BLOCKS, b"\0" * 800, 400),
    "min_score too high": ("?min_score=100", BLOCKS, b"\0" * 800, 400),
    "blocks flag not 0 or 1": ("?blocks=2", BLOCKS, b"\0" * 800, 400),
    "no body": ("", BLOCKS, b"", 400),
    "part of a block": ("", BLOCKS, b"\1" * 803, 400),
    "too few blocks": ("", BLOCKS, b"\1" * 8 * 20, 422),
    "not audio": ("", {}, b"this is no audio at all " * 40, 422),
    "damaged hash file": ("", {}, b"RIFF\0\0\0\0HASH" + b"\0" * 40, 422),
    "multipart": ("", {"Content-Type": "multipart/form-data; boundary=x"}, b"--x--", 415),
    "too large": ("", BLOCKS, b"\0" * 200008, 413),
}


@pytest.mark.parametrize("case", ERRORS)
def test_bad_requests_get_the_status_mirel_serve_gives(services, case):
    parameters, headers, body, expected = ERRORS[case]
    answers = [service.request("POST", "/v1/identify" + parameters, body, headers)
               for service in services]
    assert [status for status, _, _ in answers] == [expected, expected]
    (_, _, document), (_, _, single_document) = answers
    assert document["error"]
    assert document["reason"] == single_document["reason"], (document, single_document)
    if expected == 400:
        assert document == single_document


@pytest.mark.parametrize("method,path,expected", [
    ("GET", "/v1/nothing", 404), ("POST", "/v1/nothing", 404), ("GET", "/healthz", 200),
    ("GET", "/v1/identify", 405), ("PUT", "/v1/tracks/x", 405),
])
def test_other_resources(services, method, path, expected):
    status, _, document = services[0].request(method, path, b"" if method != "GET" else None)
    assert status == expected and document


def test_stats_are_those_of_all_shards_together(services, tracks):
    (status, _, document), (_, _, single) = [s.request("GET", "/v1/stats") for s in services]
    assert status == 200
    assert {k: document[k] for k in ("tracks", "blocks", "hours", "block_bytes")} == \
        {k: single[k] for k in ("tracks", "blocks", "hours", "block_bytes")}
    assert document["tracks"] == len(tracks)


def test_an_announced_body_beyond_the_limit_is_refused_before_it_is_sent(services):
    for expect in ("", "Expect: 100-continue\r\n"):
        status, head = services[0].raw_exchange(
            ("POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-mirel-blocks"
             f"\r\nContent-Length: 900000\r\n{expect}\r\n").encode())
        assert status == 413 and "100 Continue" not in head


def test_each_answered_request_is_logged(services):
    services[0].request("GET", "/healthz?secret=1")
    assert any(" GET /healthz 200 " in line and "secret" not in line
               for line in services[0].lines)


@pytest.mark.parametrize("arguments,status", [
    (["--listen", "nowhere"], 2),
    (["--max-body", "0"], 2),
    (["--shard", "/nonexistent/missing.mcat"], 3),
])
def test_bad_settings_end_it_with_their_status(client, arguments, status):
    command = [sys.executable, "-m", "mirel.distributed.serve", "--scheduler",
               client.scheduler.address, *arguments]
    if "--shard" not in arguments:
        command += ["--shard", "/nonexistent/missing.mcat"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert done.returncode == status
    assert done.stderr.strip()


def chunked(body, size=1000):
    pieces = [body[i:i + size] for i in range(0, len(body), size)]
    return b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + b"0\r\n\r\n"


@pytest.mark.parametrize("blocks,expected", [(160, 200), (25100, 413)])
def test_chunked_bodies_are_read_up_to_the_limit(services, tracks, blocks, expected):
    body = np.resize(tracks["track05"], blocks).astype("<u8").tobytes()
    status, _ = services[0].raw_exchange(
        b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-mirel-blocks\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n" + chunked(body))
    assert status == expected
