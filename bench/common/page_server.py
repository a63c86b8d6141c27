"""The page server of the benchmarks that drive a real window: serves one page at "/" and one
answer text at "/answer.json" on localhost (IPv4, and IPv6 where the system has it), and keeps
what the page reports with POST {"name": ..., "value": ...}."""

import contextlib
import http.server
import json
import socket
import socketserver
import sys
import threading
import time


class Reports:
    def __init__(self):
        self.lock = threading.Condition()
        self.entries = []

    def add(self, name, value):
        with self.lock:
            self.entries.append((name, value))
            self.lock.notify_all()

    def wait_any(self, names, timeout):
        """The first report whose name is in `names`, or None after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for name, value in self.entries:
                    if name in names:
                        return name, value
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.lock.wait(min(remaining, 1.0))

    def count(self, name):
        with self.lock:
            return sum(1 for entry in self.entries if entry[0] == name)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/":
            self.send_body(200, "text/html; charset=utf-8", self.server.page)
        elif path == "/answer.json":
            self.send_body(200, "application/json", self.server.answer)
        else:
            self.send_body(404, "text/plain", b"not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 1 << 20))
        try:
            message = json.loads(body)
            self.server.reports.add(str(message["name"]), message.get("value"))
        except (ValueError, KeyError, TypeError):
            self.send_body(400, "text/plain", b"bad report")
            return
        self.send_body(204, "text/plain", b"")


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, family, page, answer, reports):
        self.address_family = family
        self.page, self.answer, self.reports = page, answer, reports
        super().__init__(address, _Handler)

    def handle_error(self, request, client_address):
        # A stopped window drops its open connections; that is no error of the page's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class PageServer:
    """Serves `page` and `answer` (bytes) on `port` until stop(); reports land in .reports."""

    def __init__(self, port, page, answer):
        self.reports = Reports()
        try:
            self.servers = [_Server(("127.0.0.1", port), socket.AF_INET, page, answer,
                                    self.reports)]
        except OSError as error:
            raise SystemExit(f"port {port}: {error}; choose another with --port")
        with contextlib.suppress(OSError):
            self.servers.append(_Server(("::1", port), socket.AF_INET6, page, answer,
                                        self.reports))
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
        self.servers = []
