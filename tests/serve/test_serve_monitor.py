"""Monitoring over a WebSocket (`GET /v1/monitor`) on 127.0.0.1: PCM and
raw blocks streamed in, the monitor's events out as `mirel monitor --json`
prints them for the same input, and the close codes of streams that end
badly."""

import json
import signal
import subprocess

import pytest

from serve_fixture import SAMPLE, Server, make_catalog, piece, run_mirel

websocket = pytest.importorskip("websocket", reason="python3-websocket is not installed")

RATE, CHANNELS = 22050, 2


@pytest.fixture(scope="module")
def catalog(tmp_path_factory):
    return make_catalog(str(tmp_path_factory.mktemp("monitor")))


@pytest.fixture(scope="module")
def server(catalog):
    running = Server(catalog, "--threads", "2", "--timeout", "2")
    yield running
    assert running.stop() == 0


@pytest.fixture(scope="module")
def programme(tmp_path_factory):
    """Two tracks of the catalog and one from elsewhere, one after the other,
    as 16-bit stereo PCM at 22,050 Hz."""
    path = str(tmp_path_factory.mktemp("programme") / "programme.pcm")
    inputs = [piece("drums"), piece("not-in-catalog"), piece("news")]
    subprocess.run(["ffmpeg", "-v", "error", *sum((["-i", name] for name in inputs), []), "-filter_complex",
                    "concat=n=%d:v=0:a=1" % len(inputs), "-f", "s16le", "-ac", str(CHANNELS), "-ar", str(RATE),
                    "-y", path], check=True)
    return path


def connect(server, query):
    return websocket.create_connection("ws://127.0.0.1:%d/v1/monitor?%s" % (server.port, query), timeout=30)


def events_until_closed(sock):
    """The JSON events, then the close code and reason."""
    events = []
    while True:
        opcode, data = sock.recv_data(control_frame=True)
        if opcode == websocket.ABNF.OPCODE_TEXT:
            events.append(json.loads(data))
        elif opcode == websocket.ABNF.OPCODE_CLOSE:
            code = int.from_bytes(data[:2], "big") if len(data) >= 2 else None
            return events, code, data[2:].decode()


def monitor_json(*args):
    lines = run_mirel("monitor", "--json", *args).stdout.decode().splitlines()
    return [json.loads(line) for line in lines]


def settled(events):
    """The events without what depends on when they were looked for: how far
    a segment was known to run when it was confirmed, and its score so far."""
    return [{key: value for key, value in event.items()
             if not (event["event"] == "start" and key in ("end", "score"))} for event in events]


def test_pcm_streamed_gives_the_events_of_mirel_monitor(server, catalog, programme):
    expected = monitor_json("--raw", "--rate", str(RATE), "--channels", str(CHANNELS), "--resampler", "builtin",
                            catalog, programme)
    assert [event["track"] for event in expected if event["event"] == "start"] == ["drums", "news"]
    sock = connect(server, "rate=%d&channels=%d" % (RATE, CHANNELS))
    pcm = open(programme, "rb").read()
    step = RATE * CHANNELS * 2 // 4 + 1  # a quarter second, cut inside a frame
    for start in range(0, len(pcm), step):
        sock.send_binary(pcm[start:start + step])
    sock.send("end")
    events, code, reason = events_until_closed(sock)
    assert (code, reason) == (1000, "the end of the input")
    assert settled(events) == settled(expected)


def test_blocks_streamed_give_the_events_of_mirel_monitor(server, catalog, tmp_path):
    hash_file = str(tmp_path / "sample.mra1")
    run_mirel("fingerprint", "-o", hash_file, SAMPLE)
    expected = monitor_json(catalog, hash_file)
    _, _, answer = server.request("POST", "/v1/identify?blocks=1", open(hash_file, "rb").read())
    blocks = b"".join(int(word, 16).to_bytes(8, "little") for word in answer["query_blocks"])
    sock = connect(server, "format=blocks")
    for start in range(0, len(blocks), 8 * 16):
        sock.send_binary(blocks[start:start + 8 * 16])
    sock.send("end")
    events, code, _ = events_until_closed(sock)
    assert code == 1000 and settled(events) == settled(expected) and events[0]["track"] == "sample", events


def announced_but_not_sent(length):
    """The start of a binary frame of that length: its head and a few bytes."""
    frame = websocket.ABNF(fin=1, opcode=websocket.ABNF.OPCODE_BINARY, data=b"\0" * length)
    return frame.format()[:1024]


@pytest.mark.parametrize("query, send, code, words", [
    pytest.param("rate=8000", lambda sock: sock.send("hello"), 1003, "binary", id="text"),
    pytest.param("format=blocks", lambda sock: sock.send_binary(b"1234567"), 1007, "8-byte", id="part of a block"),
    # Beast closes this one itself, with the code and no reason.
    pytest.param("rate=8000", lambda sock: sock.sock.sendall(announced_but_not_sent(2 << 20)), 1009, "",
                 id="too large"),
    pytest.param("rate=8000", lambda sock: None, 1008, "no message", id="stalled"),
])
def test_streams_that_end_badly_are_closed_with_their_reason(server, query, send, code, words):
    sock = connect(server, query)
    send(sock)
    _, got, reason = events_until_closed(sock)
    assert got == code and words in reason, (got, reason)


@pytest.mark.parametrize("query, words", [
    ("channels=2", "rate"), ("rate=100", "rate"), ("rate=8000&channels=9", "channels"),
    ("format=mp3", "format"), ("format=blocks&rate=8000", "PCM"), ("rate=8000&speed=2", "speed"),
])
def test_bad_parameters_are_refused_before_the_upgrade(server, query, words):
    with pytest.raises(websocket.WebSocketBadStatusException) as refused:
        connect(server, query)
    assert refused.value.status_code == 400
    status, _, answer = server.request("GET", "/v1/monitor?" + query, headers={
        "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="})
    assert status == 400 and words in answer["error"], answer


def test_a_plain_request_to_the_stream_is_told_to_upgrade(server):
    status, headers, answer = server.request("GET", "/v1/monitor?rate=8000")
    assert status == 426 and headers["Upgrade"] == "websocket" and "WebSocket" in answer["error"]


def test_sigterm_ends_streams_with_their_last_events(catalog, programme):
    running = Server(catalog, "--threads", "1")
    try:
        sock = connect(running, "rate=%d&channels=%d" % (RATE, CHANNELS))
        sock.send_binary(open(programme, "rb").read()[:RATE * CHANNELS * 2 * 6])  # 6 s of drums
        first = json.loads(sock.recv())
        running.signal(signal.SIGTERM)
        events, code, reason = events_until_closed(sock)
        assert (code, reason) == (1001, "the service is stopping")
        assert [first["event"]] + [event["event"] for event in events] == ["start", "end"], (first, events)
        assert first["track"] == events[0]["track"] == "drums"
        assert running.wait(30) == 0
    finally:
        running.stop()
