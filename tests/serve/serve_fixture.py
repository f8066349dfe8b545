"""Starts and stops `mirel serve` on 127.0.0.1 with a free port, for the
service's tests, and talks to it over real sockets."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time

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


class Server:
    """One `mirel serve` process; its standard error is collected in `log`."""

    def __init__(self, catalog, *options):
        self.process = subprocess.Popen(
            [TOOL, "serve", catalog, "--listen", "127.0.0.1:0", *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        self.port = None
        ready = threading.Event()

        def collect():
            for raw in self.process.stderr:
                line = raw.decode("utf-8", "replace")
                self.lines.append(line)
                found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", line)
                if found:
                    self.port = int(found.group(1))
                    ready.set()
            ready.set()

        self.reader = threading.Thread(target=collect, daemon=True)
        self.reader.start()
        ready.wait(60)
        if self.port is None:
            self.stop()
            raise RuntimeError("mirel serve did not start:\n" + self.log)

    @property
    def log(self):
        return "".join(self.lines)

    def connection(self, timeout=60):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        """(status, headers, parsed JSON or raw bytes) of one request on its own connection."""
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            data = response.read()
            kind = response.getheader("Content-Type", "")
            parsed = json.loads(data) if kind.startswith("application/json") else data
            return response.status, dict(response.getheaders()), parsed
        finally:
            connection.close()

    def raw_socket(self, timeout=30):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=60):
        status = self.process.wait(timeout)
        self.reader.join(10)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                return self.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise
        return self.process.returncode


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
