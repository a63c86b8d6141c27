"""An update on this system: the program, copied into a folder of its own, checks the test's
HTTPS server, downloads the signed new executable, replaces its own file with it and runs it in
place of itself (same process, no second window)."""

import base64
import http.server
import json
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import threading
import unittest

from harness import PAGES_DIR, ProgramTestCase, wait_until

BUILD = os.environ.get("VORN_UPDATER_BUILD", "")
PORT = int(os.environ.get("VORN_UPDATER_PORT", "0"))
MARKER = os.environ.get("VORN_UPDATE_MARKER", "")
CHECK_PATH = "/api/desktop/update?target=linux&arch=x86_64&current_version=0.1.9"


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.seen.append({"path": self.path, "headers": dict(self.headers.items())})
        found = self.server.routes.get(self.path)
        status, body = (200, found) if found is not None else (404, b"not found")
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True


class _HttpsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


class UpdaterTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        if not (BUILD and PORT and MARKER):
            self.fail("VORN_UPDATER_BUILD, VORN_UPDATER_PORT and VORN_UPDATE_MARKER must be set")
        keys = os.path.join(BUILD, "keys")
        self.binary_built = os.path.join(BUILD, "program", "src", "vorn-ai-desktop")
        work = os.path.join(self.sandbox.root, "server")
        os.makedirs(work)
        # The server's certificate is made now; the program reads the file when it checks.
        cert, key = os.path.join(keys, "server-cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        signature = os.path.join(work, "marker.minisig")
        subprocess.run(["minisign", "-S", "-s", os.path.join(keys, "key.sec"), "-m", MARKER,
                        "-x", signature, "-t", "vorn 0.2.0"], check=True, capture_output=True)
        with open(MARKER, "rb") as f:
            self.new_version = f.read()
        with open(signature, "rb") as f:
            encoded_signature = base64.b64encode(f.read()).decode()
        manifest = {"version": "v0.2.0", "notes": "Versi baru",
                    "platforms": {"linux-x86_64-bin": {
                        "url": f"https://localhost:{PORT}/downloads/vorn-ai-desktop",
                        "signature": encoded_signature}}}
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.servers = []
        for family, host in ((socketserver.socket.AF_INET, "127.0.0.1"),
                             (socketserver.socket.AF_INET6, "::1")):
            _HttpsServer.address_family = family
            try:
                server = _HttpsServer((host, PORT), _Handler)
            except OSError:
                if host == "::1":
                    continue
                raise
            server.socket = context.wrap_socket(server.socket, server_side=True)
            server.routes = {CHECK_PATH: json.dumps(manifest).encode(),
                             "/downloads/vorn-ai-desktop": self.new_version}
            server.seen = []
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)
        for server in self.servers:
            self.addCleanup(server.server_close)
            self.addCleanup(server.shutdown)

    def seen(self):
        return [entry for server in self.servers for entry in server.seen]

    def test_the_program_updates_itself_in_place(self):
        # A copy of the program in a folder of its own is what gets replaced.
        app_dir = os.path.join(self.sandbox.root, "app")
        os.makedirs(app_dir)
        installed = os.path.join(app_dir, "vorn-ai-desktop")
        shutil.copy2(self.binary_built, installed)
        inode_before = os.stat(installed).st_ino
        marker_report = os.path.join(self.sandbox.root, "marker.txt")

        with open(os.path.join(PAGES_DIR, "updater.html")) as f:
            self.site.add_page("/", f.read())
        env = self.env()
        env["VORN_E2E_MARKER"] = marker_report
        self.binary = installed
        program = self.launch(env)
        wid = self.main_window(program)

        check = self.report("check")
        self.assertEqual(check, {"ok": True, "value": {"version": "0.2.0", "notes": "Versi baru"}})

        # The new executable runs in place of the old one: same process, its own arguments.
        self.assertTrue(wait_until(lambda: os.path.exists(marker_report), 60),
                        f"the new version never ran; stderr:\n{program.stderr()[-3000:]}")
        self.assertEqual(program.wait_exit(timeout=20), 0)
        with open(marker_report) as f:
            pid, exe, *argv = f.read().splitlines()
        self.assertEqual(int(pid), program.pid, "the same process runs the new version")
        self.assertEqual(exe, installed)
        self.assertEqual(argv, [installed], "started again with the original arguments")
        self.assertNotIn(wid, program.windows())

        with open(installed, "rb") as f:
            self.assertEqual(f.read(), self.new_version, "the file was replaced, not appended to")
        self.assertNotEqual(os.stat(installed).st_ino, inode_before)
        self.assertTrue(os.access(installed, os.X_OK))
        self.assertEqual(os.listdir(app_dir), ["vorn-ai-desktop"], "no temporary file left")

        requests = self.seen()
        self.assertEqual([r["path"] for r in requests],
                         [CHECK_PATH, CHECK_PATH, "/downloads/vorn-ai-desktop"],
                         "a check, the installation's own check, one download")
        for request in requests:
            self.assertEqual(request["headers"].get("User-Agent"), "vorn-updater/0.1.9")
        self.assertEqual(requests[0]["headers"].get("Accept"), "application/json")
        self.assertEqual(requests[2]["headers"].get("Accept"), "application/octet-stream")
        progress = [entry["value"] for entry in self.site.reports if entry["name"] == "progress"]
        print(f"progress events the page reported before the restart: {progress}", file=sys.stderr)
        for payload in progress:
            self.assertIn(payload["stage"], ("downloading", "installing"))


if __name__ == "__main__":
    unittest.main()
