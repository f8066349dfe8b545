"""Starts and stops `mirel serve` on 127.0.0.1 with a free port, for the
service's tests, and talks to it over real sockets."""

import os
import re
import socket
import subprocess
import sys
import time

# The process handling is shared with the Python package's service tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python",
                                "tests"))
from http_service import Service  # noqa: E402

TOOL = os.environ.get("MIREL_TOOL", "mirel")
DATA = os.environ.get("MIREL_SAMPLE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "data"))

SAMPLE = os.path.join(DATA, "sample.flac")
DEGRADED = os.path.join(DATA, "sample-degraded.wav")
OUTSIDER = os.path.join(DATA, "catalog", "not-in-catalog.flac")


def piece(name):
    return os.path.join(DATA, "catalog", name + ".flac")


def run_mirel(*args, cwd=None):
    return subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, check=True)


def make_catalog(directory):
    """A catalog of the sample and three pieces; returns its path."""
    path = os.path.join(directory, "music.mcat")
    run_mirel("catalog", "add", "-q", path, SAMPLE, piece("arpeggio"), piece("drums"), piece("news"))
    return path


class Server(Service):
    """One `mirel serve` process; its standard error is collected in `log`."""

    def __init__(self, catalog, *options):
        super().__init__([TOOL, "serve", catalog, "--listen", "127.0.0.1:0", *options])


def read_response(sock):
    """Reads an HTTP response from a raw socket until the server closes it or
    the head and the announced body are in; returns (status, head, body)."""
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
        head, separator, body = data.partition(b"\r\n\r\n")
        if separator:
            length = re.search(rb"(?i)content-length:\s*(\d+)", head)
            if length and len(body) >= int(length.group(1)):
                break
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else None
    return status, head.decode("latin-1"), body


def blocks_body(hex_words):
    """Raw blocks (application/x-mirel-blocks) of hash words given as hex."""
    return b"".join(int(word, 16).to_bytes(8, "little") for word in hex_words)


def wait_until(predicate, seconds=30.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()
