"""The HTTP transport of `mirel serve` over raw sockets on 127.0.0.1, as
clients that are careless or hostile use it: pipelined requests, refused
requests whose bodies hide further requests, slow heads and bodies, idle
connections, heads beyond the limits, conflicting lengths, 100-continue, a
port in use, SIGTERM, and changes to the catalog by another process."""

import os
import signal
import socket
import subprocess
import time
import urllib.parse

import pytest

from serve_fixture import TOOL, SAMPLE, Server, make_catalog, piece, read_response, run_mirel, wait_until

TOKEN = "transport-test-token"


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    return tmp_path_factory.mktemp("transport")


@pytest.fixture(scope="module")
def token_file(workdir):
    path = workdir / "token"
    path.write_text(TOKEN + "\n")
    path.chmod(0o600)
    return str(path)


@pytest.fixture(scope="module")
def server(workdir, token_file):
    """Writable, with short deadlines: 1 s for a head or a stalled body,
    6 s for a whole body, 2 s of idle keep-alive."""
    catalog = make_catalog(str(workdir))
    running = Server(catalog, "--threads", "2", "--token-file", token_file, "--timeout", "1",
                     "--idle-timeout", "2", "--max-body", "65536")
    yield running
    assert running.stop() == 0


def bearer():
    return "Authorization: Bearer %s\r\n" % TOKEN


def read_until_closed(sock, seconds=20):
    """Every byte the server sends until it closes the connection."""
    sock.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    return data


def statuses(data):
    """The statuses of the responses in a stream of them, in order."""
    found = []
    while data.startswith(b"HTTP/1."):
        head, _, rest = data.partition(b"\r\n\r\n")
        found.append(int(head.split(b" ")[1]))
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        data = rest[length:]
    return found


def exchange(server, data):
    with server.raw_socket() as sock:
        sock.sendall(data)
        return read_until_closed(sock)


# ------------------------------------------------------------ request order

def test_pipelined_requests_are_answered_in_order(server):
    requests = (b"GET /v1/tracks/drums HTTP/1.1\r\nHost: x\r\n\r\n"
                b"GET /v1/tracks/nothing HTTP/1.1\r\nHost: x\r\n\r\n"
                b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
                b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-mirel-blocks\r\n"
                b"Content-Length: 3\r\n\r\nabc"
                b"GET /v1/stats HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    data = exchange(server, requests)
    assert statuses(data) == [200, 404, 200, 400, 200], data[:2000]
    assert data.index(b'"drums"') < data.index(b"no track") < data.index(b'"ok"')


def test_head_answers_without_a_body(server):
    data = exchange(server, b"HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
                            b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    first, _, rest = data.partition(b"\r\n\r\n")
    assert first.startswith(b"HTTP/1.1 200") and rest.startswith(b"HTTP/1.1 200"), data


# ---------------------------------------------------- refused, never smuggled

SMUGGLED = b"GET /v1/stats HTTP/1.1\r\nHost: x\r\n\r\n" * 4


def with_body(head, body=SMUGGLED):
    return head + b"Content-Length: %d\r\n\r\n" % len(body) + body


@pytest.mark.parametrize("request_bytes, status", [
    pytest.param(with_body(b"PUT /v1/tracks/x HTTP/1.1\r\nHost: x\r\n"), 401, id="no token"),
    pytest.param(with_body(b"PUT /v1/tracks/x HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong\r\n"), 403,
                 id="wrong token"),
    pytest.param(with_body(b"DELETE /v1/tracks/drums HTTP/1.1\r\nHost: x\r\n"), 401, id="delete"),
    pytest.param(with_body(b"POST /v1/nothing HTTP/1.1\r\nHost: x\r\n"), 404, id="no resource"),
    pytest.param(with_body(b"POST /v1/stats HTTP/1.1\r\nHost: x\r\n"), 405, id="method"),
    pytest.param(with_body(b"POST /v1/identify?colour=red HTTP/1.1\r\nHost: x\r\n"), 400, id="parameter"),
    pytest.param(with_body(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; b=x\r\n"),
                 415, id="multipart"),
    pytest.param(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" + SMUGGLED, 413,
                 id="length"),
    pytest.param(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 b"20000\r\n" + SMUGGLED, 413, id="chunk"),
    pytest.param(with_body(b"BREW /v1/identify HTTP/1.1\r\nHost: x\r\n"), 400, id="unknown method"),
])
def test_a_refused_request_has_its_body_never_read_as_requests(server, request_bytes, status):
    data = exchange(server, request_bytes)
    assert statuses(data) == [status], data
    assert b"Connection: close" in data


def test_a_refusal_without_a_body_keeps_the_connection(server):
    data = exchange(server, b"GET /v1/tracks?colour=red HTTP/1.1\r\nHost: x\r\n\r\n"
                            b"GET /v1/tracks?limit=1&limit=2 HTTP/1.1\r\nHost: x\r\n\r\n"
                            b"GET /v1/stats HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert statuses(data) == [400, 400, 200], data
    assert b"colour" in data and b"twice" in data


@pytest.mark.parametrize("head, status", [
    pytest.param(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\n\r\n", 411, id="post without body"),
    pytest.param(b"PUT /v1/tracks/x HTTP/1.1\r\nHost: x\r\n" + bearer().encode() + b"\r\n", 411,
                 id="put without body"),
    pytest.param(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
                 400, id="two lengths"),
    pytest.param(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 6\r\n\r\nabcdef", 400,
                 id="a list of lengths"),
    pytest.param(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
                 400, id="length and chunks"),
    pytest.param(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n", 400, id="not a length"),
    pytest.param(b"GET /healthz HTTP/1.1\r\nHost: x\r\n" + b"X-Many: 1\r\n" * 101 + b"\r\n", 431,
                 id="too many fields"),
    pytest.param(b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 20000 + b"\r\n\r\n", 431,
                 id="a field too long"),
    pytest.param(b"GET /v1/tracks/" + b"a" * 300000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414, id="path too long"),
    pytest.param(b"GET /healthz HTTP/2.0\r\nHost: x\r\n\r\n", 400, id="another version"),
])
def test_heads_the_service_refuses_at_once(server, head, status):
    data = exchange(server, head)
    assert statuses(data) == [status], data[:300]


def test_bodies_held_at_once_are_bounded(tmp_path):
    """With 1 GiB bodies allowed, four may be in transit at once (4 GiB): each
    is invited to send its body. A fifth is refused before any of it is
    read, and room comes back when one of the four goes."""
    running = Server(make_catalog(str(tmp_path)), "--max-body", "1073741824", "--timeout", "30")
    head = (b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n"
            b"Expect: 100-continue\r\n\r\n")

    def upload():
        sock = running.raw_socket()
        sock.sendall(head)
        return sock, sock.recv(100)

    uploads = []
    try:
        for _ in range(4):
            sock, answer = upload()
            uploads.append(sock)
            assert answer == b"HTTP/1.1 100 Continue\r\n\r\n", answer
        sock, answer = upload()
        sock.close()
        assert answer.startswith(b"HTTP/1.1 503"), answer
        uploads.pop().close()

        def invited():
            sock, answer = upload()
            uploads.append(sock)
            return answer.startswith(b"HTTP/1.1 100")
        assert wait_until(invited, 10)
    finally:
        for sock in uploads:
            sock.close()
        assert running.stop() == 0


def test_a_length_given_twice_alike_is_one_length(server):
    data = exchange(server, b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-mirel-blocks\r\n"
                            b"Content-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc")
    assert statuses(data) == [400] and b"8-byte blocks" in data, data


def test_many_small_headers_cost_only_their_limit(server):
    """A head of endless small fields is cut at the limit, on every connection at once."""
    sockets = [server.raw_socket() for _ in range(8)]
    try:
        for sock in sockets:
            sock.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
        for sock in sockets:
            try:
                for _ in range(200):
                    sock.sendall(b"X-A: b\r\n" * 1000)
            except (BrokenPipeError, ConnectionResetError):
                pass
        for sock in sockets:
            assert statuses(read_until_closed(sock)) in ([431], []), "answered beyond the limit"
    finally:
        for sock in sockets:
            sock.close()
    assert server.request("GET", "/healthz")[0] == 200


# ------------------------------------------------------------ 100-continue

def test_authorization_is_decided_before_100_continue(server):
    with server.raw_socket() as sock:
        sock.sendall(b"PUT /v1/tracks/organ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
                     b"Expect: 100-continue\r\n\r\n")
        data = read_until_closed(sock)
    assert statuses(data) == [401] and b"100 Continue" not in data, data


def test_an_authorized_upload_is_invited(server, workdir):
    hash_file = str(workdir / "invited.mra1")
    run_mirel("fingerprint", "-o", hash_file, piece("organ"))
    body = open(hash_file, "rb").read()
    with server.raw_socket() as sock:
        sock.sendall(b"PUT /v1/tracks/invited HTTP/1.1\r\nHost: x\r\n" + bearer().encode() +
                     b"Content-Length: %d\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n" % len(body))
        invitation = sock.recv(100)
        assert invitation == b"HTTP/1.1 100 Continue\r\n\r\n", invitation
        sock.sendall(body)
        data = read_until_closed(sock)
    assert statuses(data) == [201], data
    assert server.request("DELETE", "/v1/tracks/invited", None, {"Authorization": "Bearer " + TOKEN})[0] == 204


# ------------------------------------------------------------ long names

def test_a_name_as_long_as_the_catalog_allows_is_addressable(server, workdir):
    name = "é" * 20000 + "/" + "n" * 24000  # 64,001 bytes of UTF-8
    hash_file = str(workdir / "long.mra1")
    run_mirel("fingerprint", "-o", hash_file, piece("organ"))
    path = "/v1/tracks/" + urllib.parse.quote(name, safe="")
    auth = {"Authorization": "Bearer " + TOKEN}
    status, _, added = server.request("PUT", path, open(hash_file, "rb").read(), auth)
    assert status == 201 and added["name"] == name, (status, str(added)[:200])
    assert server.request("GET", path)[0] == 200
    assert server.request("DELETE", path, None, auth)[0] == 204
    assert server.request("GET", path)[0] == 404


# ------------------------------------------------------------ deadlines

def trickle(sock, data, pause):
    """Sends one byte at a time; True when the server closed the connection first."""
    try:
        for byte in data:
            sock.sendall(bytes([byte]))
            time.sleep(pause)
    except (BrokenPipeError, ConnectionResetError):
        return True
    return False


def test_a_head_that_trickles_is_closed_at_its_deadline(server):
    with server.raw_socket() as sock:
        closed = trickle(sock, b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"s" * 200 + b"\r\n\r\n", 0.05)
        assert closed or statuses(read_until_closed(sock)) == []
    assert server.request("GET", "/healthz")[0] == 200


def test_a_body_that_trickles_is_closed_at_its_deadline(server):
    """Each byte in time for the stall deadline, the whole too late for the body's."""
    with server.raw_socket() as sock:
        sock.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n")
        closed = trickle(sock, b"b" * 1000, 0.3)
        data = b"" if closed else read_until_closed(sock)
        assert closed or statuses(data) in ([408], []), data


def test_idle_connections_are_many_and_are_closed_when_idle_too_long(server):
    idle = [server.raw_socket() for _ in range(300)]
    try:
        assert server.request("GET", "/healthz")[0] == 200  # they hold no worker
        time.sleep(3)  # beyond the idle deadline
        assert all(read_until_closed(sock, 10) == b"" for sock in idle)
    finally:
        for sock in idle:
            sock.close()


# ------------------------------------------------------------ the process

def test_a_port_in_use_is_an_error(server, workdir):
    result = subprocess.run([TOOL, "serve", str(workdir / "music.mcat"), "--listen", "127.0.0.1:%d" % server.port],
                            capture_output=True, timeout=60)
    assert result.returncode == 4 and b"in use" in result.stderr, result.stderr
    assert server.request("GET", "/healthz")[0] == 200


def test_sigterm_closes_slow_clients_at_once_and_answers_accepted_requests(tmp_path):
    running = Server(make_catalog(str(tmp_path)), "--threads", "1", "--timeout", "60")
    body = open(SAMPLE, "rb").read()
    slow = running.raw_socket()
    slow.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: ")
    idle = running.raw_socket()
    pipelined = running.raw_socket()
    pipelined.sendall((b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body) * 3)
    time.sleep(0.3)
    running.signal(signal.SIGTERM)
    try:
        assert read_until_closed(slow, 10) == b"" and read_until_closed(idle, 10) == b""
        answered = statuses(read_until_closed(pipelined, 60))
        assert answered and set(answered) == {200}, answered
        assert running.wait(30) == 0
    finally:
        for sock in (slow, idle, pipelined):
            sock.close()
        running.stop()


# ------------------------------------------------------------ a live catalog

@pytest.fixture(params=["read-only", "writable"])
def watching(request, tmp_path, token_file):
    """A service over a catalog of its own, with or without writes."""
    catalog = make_catalog(str(tmp_path))
    options = ["--token-file", token_file] if request.param == "writable" else []
    running = Server(catalog, "--threads", "2", *options)
    yield running, catalog
    assert running.stop() == 0


def test_tracks_another_process_adds_or_removes_are_seen(watching, workdir):
    server, catalog = watching
    run_mirel("catalog", "add", "-q", "--name", "added-elsewhere", catalog, piece("organ"))
    assert wait_until(lambda: server.request("GET", "/v1/tracks/added-elsewhere")[0] == 200, 10)
    hash_file = str(workdir / "elsewhere.mra1")
    run_mirel("fingerprint", "-o", hash_file, piece("organ"))
    _, _, found = server.request("POST", "/v1/identify", open(hash_file, "rb").read())
    assert found["matches"][0]["track"] == "added-elsewhere", found
    run_mirel("catalog", "remove", catalog, "added-elsewhere")
    assert wait_until(lambda: server.request("GET", "/v1/tracks/added-elsewhere")[0] == 404, 10)
