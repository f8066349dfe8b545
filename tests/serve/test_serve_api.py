"""`mirel serve` over real sockets on 127.0.0.1: identification from each
kind of body, the track list and its pages, statistics, writes with the
bearer token, every error status, the limits and the graceful stop."""

import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

import pytest

import serve_fixture
from http_service import Service
from serve_fixture import (DEGRADED, OUTSIDER, SAMPLE, Server, blocks_body, make_catalog, piece,
                           read_response, run_mirel, wait_until)

TOKEN = "k3y-for.tests_only~"


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    return str(tmp_path_factory.mktemp("serve"))


@pytest.fixture(scope="module")
def catalog(workdir):
    return make_catalog(workdir)


@pytest.fixture(scope="module")
def server(catalog):
    running = Server(catalog, "--threads", "3")
    yield running
    assert running.stop() == 0


@pytest.fixture()
def writable(tmp_path):
    """A server over its own copy of the catalog, with a token file."""
    path = make_catalog(str(tmp_path))
    token_file = tmp_path / "token"
    token_file.write_text(TOKEN + "\n")
    token_file.chmod(0o600)
    running = Server(path, "--threads", "2", "--token-file", str(token_file))
    yield running
    assert running.stop() == 0
    assert TOKEN not in running.log


@pytest.fixture(scope="module")
def hash_file(workdir):
    path = os.path.join(workdir, "degraded.mra1")
    run_mirel("fingerprint", "-o", path, DEGRADED)
    with open(path, "rb") as file:
        return file.read()


def read(path):
    with open(path, "rb") as file:
        return file.read()


# ------------------------------------------------------------ identification

def test_audio_body_gives_the_matches_of_mirel_identify(server, catalog):
    status, headers, answer = server.request("POST", "/v1/identify?top=2", read(DEGRADED))
    assert status == 200, answer
    assert headers["Content-Type"] == "application/json"
    command = run_mirel("identify", "--json", "--top", "2", catalog, DEGRADED)
    assert answer["matches"] == json.loads(command.stdout)[0]["matches"]
    best = answer["matches"][0]
    assert best["track"] == "sample" and abs(best["offset"] - 1.3) < 0.1
    assert set(best) == {"track", "source", "offset", "offset_blocks", "score", "bit_error_rate", "duration",
                         "evidence", "speed"}
    assert best["speed"] == 1.0


def test_hash_file_and_raw_blocks_find_the_same_place(server, hash_file):
    status, _, from_file = server.request("POST", "/v1/identify?blocks=1", hash_file)
    assert status == 200, from_file
    assert from_file["matches"][0]["track"] == "sample"
    raw = blocks_body(from_file["query_blocks"])
    assert len(raw) == 8 * len(from_file["query_blocks"])
    status, _, from_blocks = server.request("POST", "/v1/identify", raw,
                                            {"Content-Type": "application/x-mirel-blocks"})
    assert status == 200, from_blocks
    assert from_blocks["matches"] == [{k: v for k, v in m.items() if k != "track_blocks"}
                                      for m in from_file["matches"]]


def test_blocks_of_the_picture_line_up_with_the_track(server):
    status, _, answer = server.request("POST", "/v1/identify?blocks=1", read(DEGRADED))
    assert status == 200, answer
    match = answer["matches"][0]
    query, track = answer["query_blocks"], match["track_blocks"]
    assert len(query) == len(track) > 100
    differing = sum(bin(int(q, 16) ^ int(t, 16)).count("1") for q, t in zip(query[15:], track[15:]))
    assert differing / (64 * (len(query) - 15)) < 0.3


def test_a_clip_from_elsewhere_has_no_match(server):
    status, _, answer = server.request("POST", "/v1/identify", read(OUTSIDER))
    assert (status, answer) == (200, {"matches": []})


def test_a_clip_played_fast_is_found_with_its_speed_unless_max_speed_is_0(server, tmp_path):
    if shutil.which("sox") is None:
        pytest.skip("sox is not installed")
    fast = tmp_path / "fast.wav"
    subprocess.run(["sox", "-V1", "-R", SAMPLE, str(fast), "trim", "0.5", "9", "speed", "1.08"], check=True)
    status, _, answer = server.request("POST", "/v1/identify", fast.read_bytes())
    assert status == 200, answer
    best, = answer["matches"]
    assert best["track"] == "sample" and abs(best["offset"] - 0.5) < 0.15
    assert abs(best["speed"] - 1.08) < 0.01
    status, _, plain = server.request("POST", "/v1/identify?max_speed=0", fast.read_bytes())
    assert (status, plain) == (200, {"matches": []})


def test_top_and_min_score(server):
    _, _, one = server.request("POST", "/v1/identify", read(DEGRADED))
    assert len(one["matches"]) == 1
    _, _, strict = server.request("POST", "/v1/identify?min_score=99", read(DEGRADED))
    assert strict["matches"] == []


def test_min_evidence_keeps_the_matches_mirel_identify_keeps(server, catalog):
    _, _, loose = server.request("POST", "/v1/identify", read(DEGRADED))
    evidence = loose["matches"][0]["evidence"]
    for bound in (evidence - 0.5, evidence + 0.5):
        status, _, answer = server.request("POST", f"/v1/identify?min_evidence={bound:.2f}",
                                           read(DEGRADED))
        assert status == 200, answer
        command = subprocess.run([serve_fixture.TOOL, "identify", "--json", "--min-evidence",
                                  f"{bound:.2f}", catalog, DEGRADED], capture_output=True)
        assert answer["matches"] == json.loads(command.stdout)[0]["matches"]
        assert len(answer["matches"]) == (1 if bound < evidence else 0)


@pytest.mark.parametrize("query, named", [
    ("top=0", "top"), ("top=101", "top"), ("top=x", "top"), ("top=-1", "top"), ("top=", "top"),
    ("min_score=100", "min_score"), ("min_score=1.5", "min_score"), ("blocks=maybe", "blocks"),
    ("min_evidence=101", "min_evidence"), ("min_evidence=-1", "min_evidence"),
    ("min_evidence=x", "min_evidence"), ("min_evidence=", "min_evidence"),
    ("max_speed=0.3", "max_speed"), ("max_speed=-0.1", "max_speed"), ("max_speed=x", "max_speed"),
    ("max_speed=", "max_speed"), ("max_speed=1.2.3", "max_speed"),
])
def test_bad_parameters_are_named(server, query, named):
    status, _, answer = server.request("POST", "/v1/identify?" + query, read(DEGRADED))
    assert status == 400 and named in answer["error"], answer


@pytest.mark.parametrize("body, content_type, status, words, reason", [
    (b"", None, 400, "no body", "invalid_argument"),
    (b"", "application/x-mirel-blocks", 400, "no body", "invalid_argument"),
    (b"1234567", "application/x-mirel-blocks", 400, "8-byte blocks", "invalid_argument"),
    (bytes(8 * 20), "application/x-mirel-blocks", 422, "too short", "invalid_argument"),
    (b"hello, this is not audio", None, 422, "cannot be decoded", "not_audio"),
    (b"RIFF\x10\x00\x00\x00WAVEfmt ", "audio/wav", 422, "cannot be decoded", "not_audio"),
    (bytes(8 * 3000), "application/x-mirel-blocks", 422, "at most 1920", "too_long"),
])
def test_bodies_that_are_not_a_query(server, body, content_type, status, words, reason):
    headers = {"Content-Type": content_type} if content_type else {}
    got, _, answer = server.request("POST", "/v1/identify", body, headers)
    assert got == status and words in answer["error"], answer
    assert answer["reason"] == reason, answer


def test_a_damaged_hash_file_is_refused(server, hash_file):
    status, _, answer = server.request("POST", "/v1/identify", hash_file[:-100])
    assert status == 422 and "hash file" in answer["error"], answer


def test_a_multipart_form_is_refused(server):
    body = b"--x\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--x--\r\n"
    status, _, answer = server.request("POST", "/v1/identify", body,
                                       {"Content-Type": "multipart/form-data; boundary=x"})
    assert status == 415 and "multipart" in answer["error"], answer


def test_no_input_makes_it_fail(server, hash_file):
    """Random and damaged bodies of every kind are refused with 4xx, never 500."""
    chance = random.Random(16)
    wav = read(DEGRADED)
    bodies = []
    for _ in range(40):
        kind = chance.choice(["random", "hash", "wav", "blocks"])
        if kind == "random":
            body = bytes(chance.randrange(256) for _ in range(chance.randrange(1, 3000)))
        else:
            source = {"hash": hash_file, "wav": wav, "blocks": bytes(8 * 200)}[kind]
            body = bytearray(source[:chance.randrange(1, len(source))])
            for _ in range(chance.randrange(1, 30)):
                body[chance.randrange(len(body))] = chance.randrange(256)
            body = bytes(body)
        headers = {"Content-Type": "application/x-mirel-blocks"} if kind == "blocks" else {}
        bodies.append((body, headers))
    for body, headers in bodies:
        status, _, answer = server.request("POST", "/v1/identify", body, headers)
        assert status in (200, 400, 422), (status, answer)
        assert isinstance(answer, dict)
    assert server.request("GET", "/healthz")[0] == 200


# ------------------------------------------------------------------ tracks

def test_tracks_come_in_pages(server):
    names, path, pages = [], "/v1/tracks?limit=3", 0
    while path:
        status, _, page = server.request("GET", path)
        assert status == 200, page
        assert page["total"] == 4 and page["limit"] == 3
        names += [track["name"] for track in page["tracks"]]
        path, pages = page["next"], pages + 1
    assert pages == 2
    assert names == ["sample", "arpeggio", "drums", "news"]
    _, _, beyond = server.request("GET", "/v1/tracks?offset=10")
    assert beyond["tracks"] == [] and beyond["next"] is None and beyond["total"] == 4


@pytest.mark.parametrize("query", ["limit=0", "limit=1001", "offset=-1", "offset=a"])
def test_bad_paging_is_named(server, query):
    status, _, answer = server.request("GET", "/v1/tracks?" + query)
    assert status == 400 and query.split("=")[0] in answer["error"], answer


def test_one_track_and_the_statistics(server):
    status, _, track = server.request("GET", "/v1/tracks/drums")
    assert status == 200 and track["name"] == "drums" and track["blocks"] > 0
    assert set(track) == {"name", "id", "duration", "blocks", "added", "source"}
    status, _, answer = server.request("GET", "/v1/tracks/nothing")
    assert status == 404 and "no track" in answer["error"]
    status, _, stats = server.request("GET", "/v1/stats")
    assert status == 200 and stats["tracks"] == 4 and stats["blocks"] > 0
    assert server.request("GET", "/healthz")[2] == {"status": "ok"}
    # What the page shows of the catalog and needs to know of the service.
    status, _, about = server.request("GET", "/v1/about")
    assert status == 200 and about == {"catalog": "music", "tracks": 4, "hours": stats["hours"],
                                       "max_query": 120.0, "writable": False}, about


def test_unknown_resources_and_methods_answer_json(server):
    for method, path, expected, allow, reason in [
            ("GET", "/v2/identify", 404, None, "not_found"),
            ("GET", "/v1/identify", 405, "POST", "invalid_argument"),
            ("POST", "/v1/stats", 405, "GET, HEAD", "invalid_argument"),
            ("PATCH", "/v1/tracks/drums", 405, "GET, HEAD, PUT, DELETE", "invalid_argument"),
            ("BREW", "/", 400, None, "invalid_argument")]:
        status, headers, answer = server.request(method, path)
        assert status == expected and "error" in answer, (method, path, status, answer)
        assert headers.get("Allow") == allow, (method, path, headers)
        assert answer["reason"] == reason, (method, path, answer)


def test_the_page_is_served(server):
    status, headers, page = server.request("GET", "/")
    assert status == 200 and headers["Content-Type"].startswith("text/html")
    assert b'<script src="/page.js"></script>' in page and b"<script>" not in page
    # Scripts from the service only (page.js and mirel.js, which compiles
    # WebAssembly), none inline; connections to the service only.
    policy = headers["Content-Security-Policy"]
    assert "script-src 'self' 'wasm-unsafe-eval';" in policy and "connect-src 'self'" in policy
    status, headers, script = server.request("GET", "/page.js")
    assert status == 200 and headers["Content-Type"].startswith("text/javascript")
    assert b"/v1/identify" in script and b"/v1/monitor" in script and b"getUserMedia" in script


# ------------------------------------------------------------------ writes

def bearer(token=TOKEN):
    return {"Authorization": "Bearer " + token}


@pytest.mark.parametrize("headers, status", [
    ({}, 401),
    ({"Authorization": "Basic dXNlcjpwYXNz"}, 401),
    ({"Authorization": "Bearer"}, 401),
    ({"Authorization": "Bearer "}, 401),
    ({"Authorization": "Bearer two words"}, 401),
    ({"Authorization": "Bearer wrong-token"}, 403),
    ({"Authorization": "Bearer " + TOKEN + "x"}, 403),
    ({"Authorization": "Bearer " + TOKEN[:-1]}, 403),
])
def test_writes_need_the_token(writable, headers, status):
    got, answer_headers, answer = writable.request("PUT", "/v1/tracks/organ", read(piece("organ")), headers)
    assert got == status and "error" in answer, answer
    assert answer["reason"] == {401: "unauthorized", 403: "forbidden"}[status], answer
    if status == 401:
        assert answer_headers["WWW-Authenticate"].startswith("Bearer")
    assert writable.request("DELETE", "/v1/tracks/drums", None, headers)[0] == status
    assert writable.request("GET", "/v1/stats")[2]["tracks"] == 4


def test_without_a_token_file_writes_are_disabled(server):
    status, _, answer = server.request("PUT", "/v1/tracks/organ", read(piece("organ")), bearer())
    assert status == 403 and "disabled" in answer["error"], answer
    status, _, answer = server.request("DELETE", "/v1/tracks/drums", None, bearer())
    assert status == 403 and "disabled" in answer["error"], answer


def test_tracks_are_added_replaced_and_removed(writable, workdir, hash_file):
    status, _, added = writable.request("PUT", "/v1/tracks/organ?source=upload", read(piece("organ")), bearer())
    assert status == 201 and added["name"] == "organ" and added["source"] == "upload", added
    _, _, found = writable.request("POST", "/v1/identify", read(piece("organ")))
    assert found["matches"][0]["track"] == "organ"

    status, _, replaced = writable.request("PUT", "/v1/tracks/organ", hash_file, bearer())
    assert status == 200 and replaced["blocks"] < added["blocks"], replaced
    status, _, refused = writable.request("PUT", "/v1/tracks/organ", hash_file,
                                          {**bearer(), "If-None-Match": "*"})
    assert status == 412, refused

    status, _, raw = writable.request("POST", "/v1/identify?blocks=1", hash_file)
    blocks = blocks_body(raw["query_blocks"])
    status, _, from_blocks = writable.request(
        "PUT", "/v1/tracks/from-blocks", blocks, {**bearer(), "Content-Type": "application/x-mirel-blocks"})
    assert status == 201 and from_blocks["blocks"] == len(blocks) // 8, from_blocks

    assert writable.request("DELETE", "/v1/tracks/organ", None, bearer())[0] == 204
    status, _, gone = writable.request("DELETE", "/v1/tracks/organ", None, bearer())
    assert status == 404, gone
    assert writable.request("GET", "/v1/tracks/organ")[0] == 404
    assert writable.request("GET", "/v1/stats")[2]["tracks"] == 5


def test_names_with_any_characters(writable, hash_file):
    name = 'odd "name"\nwith/slash and é'
    quoted = urllib.parse.quote(name, safe="")
    status, _, added = writable.request("PUT", "/v1/tracks/" + quoted, hash_file, bearer())
    assert status == 201 and added["name"] == name, added
    status, _, track = writable.request("GET", "/v1/tracks/" + quoted)
    assert status == 200 and track["name"] == name
    status, _, found = writable.request("POST", "/v1/identify?top=5", hash_file)
    assert name in [m["track"] for m in found["matches"]]
    status, _, bytes_name = writable.request("PUT", "/v1/tracks/%FF%FE", hash_file, bearer())
    assert status == 201 and bytes_name.get("name_escaped") is True, bytes_name
    assert writable.request("GET", "/v1/tracks/%FF%FE")[0] == 200
    assert all("\n" not in line.rstrip("\n") for line in writable.lines)


def test_bad_uploads_are_refused(writable):
    for body, headers, status, reason in [
            (b"", {}, 400, "invalid_argument"), (b"not audio at all", {}, 422, "not_audio"),
            (b"123", {"Content-Type": "application/x-mirel-blocks"}, 400, "invalid_argument")]:
        got, _, answer = writable.request("PUT", "/v1/tracks/bad", body, {**bearer(), **headers})
        assert got == status and answer["reason"] == reason, answer
    assert writable.request("GET", "/v1/tracks/bad")[0] == 404


# ------------------------------------------------------------------ limits

@pytest.fixture()
def limited(catalog):
    running = Server(catalog, "--threads", "1", "--queue", "8", "--max-body", "65536", "--timeout", "2")
    yield running
    assert running.stop() == 0


@pytest.fixture()
def unqueued(catalog):
    """One worker, no room to wait, and room for one connection only."""
    running = Server(catalog, "--threads", "1", "--queue", "0", "--timeout", "2", "--max-connections", "1")
    yield running
    assert running.stop() == 0


def test_an_announced_body_too_large_is_refused_before_it_is_sent(limited):
    with limited.raw_socket() as sock:
        sock.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000000\r\n\r\n")
        status, head, body = read_response(sock)
    assert status == 413 and b"65536" in body, (head, body)
    with limited.raw_socket() as sock:
        sock.sendall(b"PUT /v1/tracks/x HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n"
                     b"Expect: 100-continue\r\n\r\n")
        status, head, body = read_response(sock)
    assert status == 413, head


def test_a_chunked_body_is_cut_off_at_the_limit(limited):
    with limited.raw_socket() as sock:
        sock.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
        chunk = b"%x\r\n%s\r\n" % (16384, b"a" * 16384)
        status = None
        try:
            for _ in range(64):  # 1 MiB offered, 64 KiB taken
                sock.sendall(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        status, head, body = read_response(sock)
    assert status == 413, (head, body)
    assert wait_until(lambda: limited.request("GET", "/healthz")[0] == 200, 10)


def test_a_stalled_client_is_let_go(limited):
    with limited.raw_socket() as sock:
        sock.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\nabc")
        started = time.monotonic()
        status, head, body = read_response(sock)
        assert time.monotonic() - started < 20
    assert status in (None, 400, 408), (head, body)
    assert wait_until(lambda: limited.request("GET", "/healthz")[0] == 200, 10)


def test_more_connections_than_allowed_get_503_and_service_returns(unqueued):
    with unqueued.raw_socket() as holder:  # the one connection the service takes
        holder.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\nabc")
        time.sleep(0.3)
        status, headers, answer = unqueued.request("GET", "/v1/stats")
        assert status == 503 and headers["Retry-After"] == "1" and "busy" in answer["error"], answer
    assert wait_until(lambda: unqueued.request("GET", "/v1/stats")[0] == 200, 10)


def test_a_body_in_transit_holds_no_worker(catalog):
    running = Server(catalog, "--threads", "1", "--queue", "0", "--timeout", "5")
    try:
        with running.raw_socket() as slow:
            slow.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\nabc")
            time.sleep(0.3)
            assert running.request("GET", "/v1/stats")[0] == 200
    finally:
        assert running.stop() == 0


def test_sigterm_finishes_the_request_in_flight(catalog):
    running = Server(catalog, "--threads", "2")
    body = open(DEGRADED, "rb").read()
    sock = running.raw_socket()
    sock.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body)
                 + body[:1000])
    time.sleep(0.3)
    running.signal(signal.SIGTERM)
    assert wait_until(lambda: "stopping" in running.log, 10)
    time.sleep(0.2)
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", running.port), timeout=5).close()
    sock.sendall(body[1000:])
    status, head, answer = read_response(sock)
    sock.close()
    assert status == 200 and b'"sample"' in answer, (head, answer)
    assert running.wait(30) == 0


def test_every_request_is_logged_without_token_or_body(writable):
    writable.request("GET", "/v1/tracks/drums")
    writable.request("PUT", "/v1/tracks/x", b"secret body", bearer())
    writable.request("POST", "/v1/identify?top=3", read(DEGRADED))
    assert wait_until(lambda: sum(" 127.0.0.1 " in line for line in writable.lines) >= 3, 5)
    requests = [line for line in writable.lines if " 127.0.0.1 " in line]
    assert any("GET /v1/tracks/drums 200 " in line and line.endswith(" ms\n") for line in requests)
    assert any("PUT /v1/tracks/x 422 " in line for line in requests)
    assert any("POST /v1/identify 200 " in line for line in requests)
    assert not any(TOKEN in line or "secret body" in line or "top=3" in line for line in writable.lines)


@pytest.mark.parametrize("options, words", [
    (["--listen", "127.0.0.1"], "HOST:PORT"),
    (["--listen", "127.0.0.1:70000"], "0 to 65535"),
    (["--token-file", "/nonexistent/token"], "token"),
    (["--web-module", "/nonexistent"], "mirel.js"),
])
def test_bad_settings_are_refused(catalog, options, words):
    result = subprocess.run([os.environ.get("MIREL_TOOL", "mirel"), "serve", catalog, *options],
                            capture_output=True, timeout=30)
    assert result.returncode in (2, 3) and words.encode() in result.stderr, result.stderr


def test_a_missing_catalog_is_an_error(tmp_path):
    result = subprocess.run([os.environ.get("MIREL_TOOL", "mirel"), "serve", str(tmp_path / "none.mcat"),
                             "--listen", "127.0.0.1:0"], capture_output=True, timeout=30)
    assert result.returncode == 3, result.stderr


def test_a_catalog_in_a_directory_the_user_cannot_write_is_served_read_only(catalog, hash_file):
    """As on a read-only volume: every reading request is answered, the index
    is built in memory, and nothing appears beside the catalog. Root writes
    anywhere, so as root the service runs as nobody; skipped where that
    cannot be had."""
    shelf = os.path.join(tempfile.mkdtemp(prefix="mirel-serve-shelf-"), "shelf")
    os.chmod(os.path.dirname(shelf), 0o755)
    os.mkdir(shelf)
    shutil.copy(catalog, shelf)
    with open(os.path.join(shelf, "degraded.mra1"), "wb") as file:
        file.write(hash_file)
    os.chmod(shelf, 0o555)
    try:
        as_user = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                   if os.geteuid() == 0 else [])
        if as_user and shutil.which(as_user[0]) is None:
            pytest.skip("setpriv is not installed")
        if subprocess.run([*as_user, "test", "!", "-w", shelf]).returncode != 0:
            pytest.skip("no user here who cannot write the directory")
        before = sorted(os.listdir(shelf))
        running = Service([*as_user, serve_fixture.TOOL, "serve", os.path.join(shelf, "music.mcat"),
                           "--listen", "127.0.0.1:0", "--threads", "2"])
        try:
            assert running.request("GET", "/v1/stats")[2]["tracks"] == 4
            assert len(running.request("GET", "/v1/tracks")[2]["tracks"]) == 4
            status, _, answer = running.request("POST", "/v1/identify", body=hash_file)
            assert status == 200, answer
            assert answer["matches"][0]["track"] == "sample"
        finally:
            assert running.stop() == 0
        assert sorted(os.listdir(shelf)) == before
    finally:
        os.chmod(shelf, 0o755)
        shutil.rmtree(os.path.dirname(shelf))


# ------------------------------------------------------------------ store failures

@pytest.fixture()
def faulty_server(tmp_path, monkeypatch):
    """Starts servers over one copy of the catalog whose store fails as the
    fault says (tests/catalog/faulty_store.h); a fault of None is a store
    that works."""
    store = os.environ.get("MIREL_FAULTY_STORE")
    if not store or not os.path.exists(store):
        pytest.skip("MIREL_FAULTY_STORE names no built faulty store")
    path = make_catalog(str(tmp_path))
    token_file = tmp_path / "token"
    token_file.write_text(TOKEN + "\n")
    token_file.chmod(0o600)
    started = []

    def start(fault):
        with monkeypatch.context() as env:
            if fault:
                env.setenv("LD_PRELOAD", store)
                env.setenv("MIREL_TEST_STORE_FAULT", fault)
                env.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
            running = Server(path, "--threads", "2", "--token-file", str(token_file))
        started.append(running)
        return running

    yield start
    for running in started:
        running.stop()


@pytest.mark.parametrize("fault, method, target, body, status", [
    ("AddTrack:1:full", "PUT", "/v1/tracks/organ", piece("organ"), 507),
    ("AddTrack:1:io", "PUT", "/v1/tracks/organ", piece("organ"), 503),
    ("RemoveTrack:1:io", "DELETE", "/v1/tracks/drums", None, 503),
    ("ReadBlocks:1:io", "POST", "/v1/identify", DEGRADED, 503),
])
def test_a_failing_store_is_an_error_and_loses_nothing(faulty_server, fault, method, target, body, status):
    """A request the store fails is answered with an error status, never as
    done or as no match, and the catalog is as it was before it."""
    running = faulty_server(fault)
    got, _, answer = running.request(method, target, read(body) if body else None, bearer())
    assert got == status and "error" in answer, answer
    assert "matches" not in answer
    assert running.stop() == 0
    healthy = faulty_server(None)
    assert healthy.request("GET", "/v1/stats")[2]["tracks"] == 4
    assert healthy.request("GET", "/v1/tracks/organ")[0] == 404
    assert healthy.request("GET", "/v1/tracks/drums")[0] == 200
    _, _, found = healthy.request("POST", "/v1/identify", read(DEGRADED))
    assert found["matches"][0]["track"] == "sample"
