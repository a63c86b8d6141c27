#!/usr/bin/env python3
"""Serves the development page on http://localhost:3000 (loopback only, no caching).

usage: serve.py [PORT]
"""

import contextlib
import functools
import http.server
import os
import socket
import socketserver
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PORT = 3000  # the development origin that the program's grants allow


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, fmt, *args):
        sys.stderr.write("devpage: " + (fmt % args) + "\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, family):
        self.address_family = family
        super().__init__(address, functools.partial(Handler, directory=HERE))


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_PORT
    servers = [Server(("127.0.0.1", port), socket.AF_INET)]
    with contextlib.suppress(OSError):  # "localhost" may also resolve to ::1
        servers.append(Server(("::1", port), socket.AF_INET6))
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"devpage: serving {HERE} on http://localhost:{port}/", file=sys.stderr, flush=True)
    with contextlib.suppress(KeyboardInterrupt):
        servers[0].serve_forever()


if __name__ == "__main__":
    main()
