"""An HTTP service started as a process on 127.0.0.1 with a free port, and
stopped with SIGTERM, for the tests; requests over real sockets."""

import http.client
import json
import re
import signal
import socket
import subprocess
import threading


class Service:
    """One service process; its standard error is collected in ``log``."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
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
        ready.wait(120)
        if self.port is None:
            self.stop()
            raise RuntimeError(f"{command[0]} did not start:\n" + self.log)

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

    def raw_exchange(self, data, timeout=30):
        """Sends bytes on a connection of its own; the status and head of the answer."""
        with self.raw_socket(timeout) as sock:
            sock.sendall(data)
            received = b""
            while b"\r\n\r\n" not in received:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
        head = received.partition(b"\r\n\r\n")[0].decode("latin-1")
        return (int(head.split(" ")[1]) if head.startswith("HTTP/") else None), head

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=60):
        """Its exit status, once it has ended and its standard error is read."""
        status = self.process.wait(timeout)
        self.reader.join(10)
        return status

    def stop(self):
        """SIGTERM, then its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                return self.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise
        self.reader.join(10)
        return self.process.returncode
