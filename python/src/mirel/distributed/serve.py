"""HTTP identification from a sharded catalog on a Dask cluster.

The identify endpoint of ``mirel serve`` in front of a
:class:`ShardedCatalog`: the same requests, the same JSON, the same errors.
The process holds no catalog itself; it decodes audio queries, fans each
query out to the shards on the workers and merges their matches.

    python3 -m mirel.distributed.serve --scheduler tcp://10.0.0.5:8786 \\
        --shard /data/part0.mcat --shard /data/part1.mcat --listen 127.0.0.1:8080
"""

import argparse
import datetime
import http.server
import json
import os
import signal
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

from concurrent.futures import CancelledError

import numpy as np
from distributed.scheduler import KilledWorker

import mirel

import distributed

from .shards import ShardedCatalog

BLOCKS_MEDIA_TYPE = "application/x-mirel-blocks"
BLOCKS_PER_SECOND = 16
MIN_QUERY_BLOCKS = 32
RETRY_AFTER = 1  # seconds, with every 503
RESOURCES = "no such resource (see /v1/identify, /v1/stats, /healthz)"


# The reason of an error status when the handler names none, as mirel serve
# gives it (the words of mirel.MirelError's ``reason``).
STATUS_REASONS = {401: "unauthorized", 403: "forbidden", 404: "not_found", 408: "timeout",
                  409: "name_taken", 412: "name_taken", 413: "too_large", 414: "too_large",
                  503: "busy", 507: "full"}


def reason_of_status(status):
    return STATUS_REASONS.get(status, "internal" if status >= 500 else "invalid_argument")


class HttpError(Exception):
    """A request answered with this status and {"error": message, "reason": word}."""

    def __init__(self, status, message, reason=None):
        super().__init__(message)
        self.status = status
        self.reason = reason or reason_of_status(status)

    def document(self):
        return error_json(str(self), self.reason)


def error_json(message, reason):
    """{"error": message, "reason": word}, the body of every error answer."""
    return {"error": message, "reason": reason}


def decimal(value, decimals):
    """The value rounded as ``mirel identify --json`` prints it (no negative zero)."""
    rounded = float(f"{value:.{decimals}f}")
    return 0.0 if rounded == 0 else rounded


def escape_name(name):
    """A track name as the tool writes one that is not UTF-8: \\xHH for such
    bytes, backslash and control characters escaped."""
    out = []
    for char in name_text(name):
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02X}")
        elif char == "\\":
            out.append("\\\\")
        elif char in "\n\t\r":
            out.append({"\n": "\\n", "\t": "\\t", "\r": "\\r"}[char])
        elif code < 0x20 or 0x7F <= code <= 0x9F:
            out.append("".join(f"\\x{byte:02X}" for byte in char.encode("utf-8")))
        else:
            out.append(char)
    return "".join(out)


def name_text(name):
    return name.decode("utf-8", "surrogateescape") if isinstance(name, bytes) else name


def add_text(document, key, text):
    """document[key] as the tool writes a name: as it is when it is UTF-8,
    escaped with document[key + "_escaped"] true otherwise."""
    text = name_text(text)
    try:
        text.encode("utf-8")
        document[key] = text
    except UnicodeEncodeError:
        document[key] = escape_name(text)
        document[key + "_escaped"] = True


def match_json(match):
    """A match with the fields and roundings of ``mirel identify --json``:
    the track's source, and its file's tags when it had them."""
    document = {}
    add_text(document, "track", match["track"])
    add_text(document, "source", match.get("source", ""))
    for tag in ("title", "artist", "album"):
        if match.get(tag):
            add_text(document, tag, match[tag])
    document.update(offset=decimal(match["offset"], 3), offset_blocks=match["offset_blocks"],
                    score=match["score"], bit_error_rate=decimal(match["bit_error_rate"], 4),
                    duration=decimal(match["duration"], 3), evidence=decimal(match["evidence"], 2),
                    speed=decimal(match.get("speed", 1.0), 3))
    return document


def stats_json(stats):
    return {"tracks": stats["tracks"], "blocks": stats["blocks"],
            "hours": decimal(stats["hours"], 3), "catalog_bytes": stats["catalog_bytes"],
            "index_bytes": stats["index_bytes"], "block_bytes": stats["block_bytes"]}


def int_parameter(parameters, name, fallback, low, high):
    if name not in parameters:
        return fallback
    text = parameters[name][-1]
    if not text.isdigit() or not text.isascii() or len(text) > 10 or not low <= int(text) <= high:
        raise HttpError(400, f"{name} must be a whole number from {low} to {high}")
    return int(text)


def number_parameter(parameters, name, low, high):
    if name not in parameters:
        return None
    try:
        value = float(parameters[name][-1])
    except ValueError:
        value = float("nan")
    if not low <= value <= high:
        raise HttpError(400, f"{name} must be a number from {low} to {high}")
    return value


def flag_parameter(parameters, name):
    if name not in parameters:
        return False
    value = parameters[name][-1]
    if value in ("1", "true", ""):
        return True
    if value in ("0", "false"):
        return False
    raise HttpError(400, f"{name} must be 1 or 0")


def media_type(content_type):
    return "".join(content_type.split(";")[0].split()).lower()


def is_hash_file(body):
    return len(body) >= 12 and body[:4] == b"RIFF" and body[8:12] == b"HASH"


def parse_blocks(body):
    if not body:
        raise HttpError(400, "the request has no body")
    if len(body) % 8:
        raise HttpError(400, f"the body is {len(body)} bytes, not a whole number of 8-byte blocks")
    return np.frombuffer(body, dtype="<u8").astype(np.uint64)


class BodyFile:
    """The body in a temporary file, for the library's file readers; the
    reasons they give name "the body" instead of the file."""

    def __init__(self, body, suffix):
        handle, self.path = tempfile.mkstemp(prefix="mirel-query-", suffix=suffix)
        with os.fdopen(handle, "wb") as out:
            out.write(body)

    def reason(self, error):
        text = str(error)
        if text.startswith(self.path + ": "):
            text = text[len(self.path) + 2:]
        return text.replace(self.path, "the body")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        os.remove(self.path)


def hash_file_blocks(body):
    with BodyFile(body, ".mra1") as file:
        try:
            return mirel.load(file.path)
        except mirel.MirelError as error:
            raise HttpError(422, "the hash file cannot be read: " + file.reason(error),
                            error.reason) from None


def decode_audio(body, max_seconds):
    """The query's samples and their rate; 422 when it does not decode or is too long."""
    if not body:
        raise HttpError(400, "the request has no body")
    with BodyFile(body, ".audio") as file:
        try:
            audio = mirel.decode_file(file.path, max_seconds + 1)
        except mirel.MirelError as error:
            raise HttpError(422, "the audio cannot be decoded: " + file.reason(error),
                            error.reason) from None
    if audio["duration"] > max_seconds:
        raise HttpError(422, f"the query is longer than the {int(max_seconds)} s the service takes",
                        "too_long")
    return audio["samples"], audio["rate"]


class Settings:
    def __init__(self, options):
        self.max_body = options.max_body
        self.max_query = options.max_query
        self.timeout = options.timeout
        self.threads = options.threads
        self.queue = options.queue


class FrontEnd:
    """What the request handlers share: the sharded catalog, the settings and
    the count of requests being served."""

    def __init__(self, sharded, settings):
        self.sharded = sharded
        self.settings = settings
        self.running = threading.BoundedSemaphore(settings.threads)
        self.admitted = 0
        self.lock = threading.Lock()
        self.log_lock = threading.Lock()

    def admit(self):
        with self.lock:
            if self.admitted >= self.settings.threads + self.settings.queue:
                return False
            self.admitted += 1
            return True

    def leave(self):
        with self.lock:
            self.admitted -= 1

    def identify(self, parameters, content_type, body):
        top = int_parameter(parameters, "top", 1, 1, 100)
        min_score = int_parameter(parameters, "min_score", 10, 0, 99)
        min_evidence = number_parameter(parameters, "min_evidence", 0, 100)
        max_speed = number_parameter(parameters, "max_speed", 0, 0.25)
        if flag_parameter(parameters, "blocks"):
            raise HttpError(400, "blocks=1 is not served from a sharded catalog: ask the shard's "
                                 "own mirel serve for the picture")
        options = {"top": top, "min_score": min_score, "min_evidence": min_evidence,
                   "max_speed": max_speed}
        if media_type(content_type) == BLOCKS_MEDIA_TYPE or is_hash_file(body):
            query = parse_blocks(body) if not is_hash_file(body) else hash_file_blocks(body)
            longest = int(self.settings.max_query * BLOCKS_PER_SECOND)
            if query.size > longest:
                raise HttpError(422, f"the query is {query.size} blocks long; the service takes "
                                     f"at most {longest} ({int(self.settings.max_query)} s)",
                                "too_long")
        else:
            query, options["rate"] = decode_audio(body, self.settings.max_query)
        try:
            matches = self.sharded.identify([query], **options)[0]
        except ValueError as error:
            raise HttpError(422, str(error)) from None
        return {"matches": [match_json(match) for match in matches]}

    def stats(self):
        return stats_json(self.sharded.stats())


class Handler(http.server.BaseHTTPRequestHandler):
    """One connection's requests."""

    protocol_version = "HTTP/1.1"
    server_version = "mirel-sharded"
    front_end = None  # set on the subclass the server uses

    def setup(self):
        self.timeout = self.front_end.settings.timeout
        super().setup()
        # Answers go out whole at once; without this a small answer after its
        # head waits for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        self.serve(self.get)

    def do_POST(self):
        self.serve(self.post)

    def do_PUT(self):
        self.serve(self.not_allowed)

    def do_DELETE(self):
        self.serve(self.not_allowed)

    def get(self, path, parameters):
        if path == "/healthz":
            return 200, {"status": "ok"}
        if path == "/v1/stats":
            return 200, self.front_end.stats()
        if path == "/v1/identify":
            raise HttpError(405, "the method is not allowed on this resource")
        raise HttpError(404, RESOURCES)

    def post(self, path, parameters):
        if path != "/v1/identify":
            self.read_body()  # so the connection stays usable
            raise HttpError(404 if path not in ("/v1/stats", "/healthz") else 405,
                            RESOURCES if path not in ("/v1/stats", "/healthz") else
                            "the method is not allowed on this resource")
        content_type = self.headers.get("Content-Type", "")
        if media_type(content_type) == "multipart/form-data":
            raise HttpError(415, "a multipart/form-data body: send the file itself")
        return 200, self.front_end.identify(parameters, content_type, self.read_body())

    def not_allowed(self, path, parameters):
        raise HttpError(405, "changes are not served from a sharded catalog: add tracks with "
                             "mirel.distributed.ShardedCatalog.add")

    def serve(self, method):
        started = time.perf_counter()
        front_end = self.front_end
        status = 503
        if not front_end.admit():
            self.close_connection = True
            self.reply(503, error_json(f"the service is busy; try again after {RETRY_AFTER} s",
                                       "busy"))
        else:
            try:
                with front_end.running:
                    status = self.answer(method)
            finally:
                front_end.leave()
        self.log(status, started)

    def answer(self, method):
        url = urllib.parse.urlsplit(self.path)
        parameters = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        try:
            status, document = method(urllib.parse.unquote(url.path), parameters)
        except HttpError as error:
            status, document = error.status, error.document()
            if status in (408, 413):
                self.close_connection = True
        except mirel.CatalogError as error:
            sys.stderr.write(f"mirel.distributed.serve: shard failure: {error}\n")
            status, document = 500, error_json("the catalog cannot be read", error.reason)
        except (OSError, TimeoutError, KilledWorker, CancelledError) as error:
            sys.stderr.write(f"mirel.distributed.serve: the shards did not answer: {error!r}\n")
            status, document = 503, error_json("the shards cannot answer now", "busy")
        except Exception as error:  # noqa: BLE001  (answered, never a dropped connection)
            sys.stderr.write(f"mirel.distributed.serve: request failed: {error!r}\n")
            status, document = 500, error_json("internal error", "internal")
        self.reply(status, document)
        return status

    def read_body(self):
        limit = self.front_end.settings.max_body
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self.read_chunks(limit)
        length = self.body_length()
        if length > limit:
            raise HttpError(413, f"the body is larger than the {limit} bytes the service takes")
        try:
            body = self.rfile.read(length)
        except TimeoutError:
            raise HttpError(408, "the body did not arrive in time") from None
        if len(body) != length:
            self.close_connection = True
            raise HttpError(400, "the body could not be read to its end")
        return body

    def body_length(self):
        text = self.headers.get("Content-Length", "0").strip()
        if not text.isdigit():
            self.close_connection = True
            raise HttpError(400, "Content-Length is not a number of bytes")
        return int(text)

    def read_chunks(self, limit):
        body = bytearray()
        try:
            while True:
                line = self.rfile.readline(100)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    self.close_connection = True
                    raise HttpError(400, "the chunked body is not well formed") from None
                if size == 0:
                    while self.rfile.readline(1000).strip():
                        pass  # trailers
                    return bytes(body)
                if len(body) + size > limit:
                    raise HttpError(413, f"the body is larger than the {limit} bytes the "
                                         "service takes")
                body += self.rfile.read(size)
                self.rfile.readline(10)
        except TimeoutError:
            raise HttpError(408, "the body did not arrive in time") from None

    def handle_expect_100(self):
        try:
            too_large = self.body_length() > self.front_end.settings.max_body
        except HttpError as error:
            self.reply(error.status, error.document())
            return False
        if too_large:
            self.close_connection = True
            self.reply(413, error_json(f"the body is larger than the "
                                       f"{self.front_end.settings.max_body} bytes the service takes",
                                       "too_large"))
            self.log(413, time.perf_counter())
            return False
        return super().handle_expect_100()

    def reply(self, status, document):
        text = (json.dumps(document, ensure_ascii=False, separators=(",", ":")) + "\n").encode()
        self.send_response_only(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(text)))
        if status == 503:
            self.send_header("Retry-After", str(RETRY_AFTER))
        if self.close_connection:
            self.send_header("Connection", "close")
        self._headers_buffer.append(b"\r\n" + text)  # head and body in one write
        self.flush_headers()

    def send_error(self, code, message=None, explain=None):
        """Requests that are not HTTP, heads too long: answered in JSON too."""
        self.close_connection = True
        self.reply(code, error_json(message or "the request is not well-formed HTTP",
                                    reason_of_status(code)))

    def log(self, status, started):
        now = datetime.datetime.now(datetime.timezone.utc)
        path = urllib.parse.urlsplit(self.path).path  # as sent: percent-encoded, no query
        line = (f"{now:%Y-%m-%dT%H:%M:%S}.{now.microsecond // 1000:03d}Z "
                f"{self.client_address[0]} {self.command} {escape_name(path)} {status} "
                f"{1000 * (time.perf_counter() - started):.2f} ms\n")
        with self.front_end.log_lock:
            sys.stderr.write(line)
            sys.stderr.flush()

    def log_message(self, format, *arguments):
        pass  # every answered request has its own line from log()


def listen_address(text):
    """("host", port) of HOST:PORT or [IPv6]:PORT."""
    host, colon, port = text.rpartition(":")
    if not colon or not port.isdigit() or int(port) > 65535 or not host:
        raise argparse.ArgumentTypeError(f"not HOST:PORT: {text!r}")
    return host.strip("[]"), int(port)


def positive(kind):
    def parse(text):
        value = kind(text)
        if not value > 0:
            raise argparse.ArgumentTypeError(f"must be above 0: {text!r}")
        return value
    return parse


def parse_arguments(arguments):
    parser = argparse.ArgumentParser(
        prog="python3 -m mirel.distributed.serve",
        description="Answers mirel serve's identify requests from catalog shards on a Dask cluster.")
    parser.add_argument("--scheduler", required=True, help="the Dask scheduler's address")
    parser.add_argument("--shard", action="append", required=True, metavar="PATH",
                        help="a shard's catalog file as the workers see it, in the shards' order "
                             "(once per shard)")
    parser.add_argument("--listen", type=listen_address, default=("127.0.0.1", 8080),
                        metavar="HOST:PORT", help="default 127.0.0.1:8080; port 0 takes a free one")
    parser.add_argument("--threads", type=positive(int), default=os.cpu_count() or 1,
                        help="requests served at once (default: cores)")
    parser.add_argument("--queue", type=int, default=None,
                        help="requests that may wait beyond those (default 4 x threads)")
    parser.add_argument("--max-body", type=positive(int), default=8 << 20, metavar="BYTES")
    parser.add_argument("--max-query", type=positive(float), default=120.0, metavar="S",
                        help="the longest query in seconds (default 120)")
    parser.add_argument("--batch-interval", type=float, default=None, metavar="S",
                        help="the longest the cluster's connections hold a message to batch it "
                             "(Dask: 2 to 10 ms; 0.0005 answers sooner)")
    parser.add_argument("--timeout", type=positive(float), default=10.0, metavar="S",
                        help="a read or write that stalls this long ends the connection")
    options = parser.parse_args(arguments)
    if options.queue is None:
        options.queue = 4 * options.threads
    if options.queue < 0:
        parser.error("--queue must be 0 or more")
    return options


def main(arguments=None):
    options = parse_arguments(arguments)
    try:
        client = distributed.Client(options.scheduler, timeout="30s")
    except (OSError, TimeoutError) as error:
        sys.stderr.write(f"mirel.distributed.serve: cannot reach the scheduler "
                         f"{options.scheduler}: {error}\n")
        return 3
    try:
        try:
            sharded = ShardedCatalog(client, options.shard, batch_interval=options.batch_interval)
        except (mirel.CatalogError, ValueError) as error:
            sys.stderr.write(f"mirel.distributed.serve: {error}\n")
            return 3
        return serve(sharded, options)
    finally:
        client.close()


def serve(sharded, options):
    front_end = FrontEnd(sharded, Settings(options))
    handler = type("FrontEndHandler", (Handler,), {"front_end": front_end})
    server_class = http.server.ThreadingHTTPServer
    if ":" in options.listen[0]:
        server_class = type("ThreadingHTTPServer6", (server_class,), {"address_family": 10})
    try:
        server = server_class(options.listen, handler)
    except OSError as error:
        sys.stderr.write(f"mirel.distributed.serve: cannot listen on "
                         f"{options.listen[0]}:{options.listen[1]}: {error}\n")
        return 4
    server.daemon_threads = False  # closing waits for the requests being answered
    host, port = server.server_address[:2]
    stats = sharded.stats()
    shown = f"[{host}]" if ":" in host else host
    sys.stderr.write(f"mirel.distributed.serve: {len(sharded.paths)} shards, {stats['tracks']} "
                     f"tracks, {stats['hours']:.1f} hours\n"
                     f"mirel.distributed.serve: listening on http://{shown}:{port}/ with "
                     f"{options.threads} threads\n")
    sys.stderr.flush()

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever()
    finally:
        server.server_close()
        sharded.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
