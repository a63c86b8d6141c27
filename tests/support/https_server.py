"""A scripted HTTPS server on loopback for the updater's tests.

    https_server.py CERT KEY ROUTES LOG

Listens on 127.0.0.1 at a port the system picks and prints that port on the first line of its
standard output. Every request is appended to LOG as one JSON line {method, path, headers}.
ROUTES is a JSON file, read again for every request, mapping a path (with its query) to:

    status          the status code (200 if absent)
    reason          the status line's phrase (the standard one if absent)
    headers         [[name, value], ...] sent as they are
    body_file       a file whose bytes are the body (else "body", a text; else empty)
    content_length  false: no Content-Length header; a text: that exact value; absent: the length
    chunked         true: the body goes out with chunked transfer coding
    pieces          [n, ...]: the body is written in pieces of these sizes, each flushed and
                    followed by `pause` seconds (0.2 if absent); the rest goes out in one write
    stall           true: after its pieces the answer stops, the rest of the body unsent, and
                    the connection stays open until the client closes it

A path that ROUTES does not name gets 404. The server stops when its standard input closes.
"""

import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        with server.log_lock, open(server.log_path, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
        with open(server.routes_path) as f:
            routes = json.load(f)
        route = routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()

        self.send_response(route.get("status", 200), route.get("reason"))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        length = route.get("content_length")
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        if length is None and not route.get("chunked"):
            self.send_header("Content-Length", str(len(body)))
        elif isinstance(length, str):
            self.send_header("Content-Length", length)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        pieces = []
        rest = body
        for size in route.get("pieces", []):
            pieces.append(rest[:size])
            rest = rest[size:]
        stall = route.get("stall", False)
        if rest and not stall:
            pieces.append(rest)
        pause = route.get("pause", 0.2)
        for index, piece in enumerate(pieces):
            if route.get("chunked"):
                piece = b"%x\r\n%s\r\n" % (len(piece), piece)
            self.wfile.write(piece)
            self.wfile.flush()
            if route.get("pieces") and index < len(pieces) - 1:
                time.sleep(pause)
        if stall:
            try:
                self.connection.recv(1)  # returns once the client has gone
            except (OSError, ssl.SSLError):
                pass
            return
        if route.get("chunked"):
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        if route.get("close_notify", True):
            try:
                self.connection.unwrap()
            except (OSError, ssl.SSLError):
                pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up early is no error of the server's


def main():
    cert, key, routes, log = sys.argv[1:5]
    server = Server(("127.0.0.1", 0), Handler)
    server.routes_path, server.log_path, server.log_lock = routes, log, threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes it (or ends)
    os._exit(0)


if __name__ == "__main__":
    main()
