"""The OAuth bridge in the real window: Google sign-in pages go to the browser (the recording
xdg-open of the sandbox), the window stays on its page, and a capture on the loopback callback
port answers the page with the address that the browser requested."""

import json
import os
import sys
import unittest

from harness import DEV_PORT, ProgramTestCase, wait_until

SIGN_IN_HOST = "accounts.google.com"  # the build's default sign-in host
CALLBACK_TARGET = "/oauth-callback?state=e2e&code=4%2F0Ab&scope=email+openid"
AUTH_URL = (f"https://{SIGN_IN_HOST}/o/oauth2/v2/auth?client_id=c&response_type=code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A51121%2Foauth-callback&state=e2e")
MISSING_OPENER = "Browser default tidak dapat dibuka: No such file or directory (os error 2)"

# A page that reports when it is ready, when it goes away, and runs `body` (a script).
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>e2e oauth</title><script src="/harness.js"></script>
</head><body><p>oauth checks</p>%(frame)s
<script>
  window.addEventListener("pagehide", () =>
    navigator.sendBeacon("/report", JSON.stringify({ name: "left", value: location.href })));
  window.addEventListener("load", async () => {
    await e2e.report("ready", { href: location.href });
    %(body)s
  });
</script></body></html>"""

# Navigates the page to `target`, then, if the page is still there two seconds later, says so.
NAVIGATE = """
    setTimeout(() => e2e.report("still here", { href: location.href }), 2000);
    location.href = %s;
"""


def page(body, frame=""):
    return PAGE % {"body": body, "frame": frame}


class OauthTest(ProgramTestCase):
    def opener_requests_the_callback(self):
        """Replaces the sandbox's xdg-open by one that records its arguments and then requests
        the callback address from the loopback port, as the browser does after a sign-in."""
        script = os.path.join(self.sandbox.bin, "xdg-open")
        answer = os.path.join(self.sandbox.root, "callback-answer")
        with open(script, "w") as f:
            f.write(f"#!{sys.executable}\n"
                    "import json, socket, sys\n"
                    f"with open({self.sandbox.opened_log!r}, 'a') as log:\n"
                    "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n"
                    "with socket.create_connection(('localhost', 51121), timeout=20) as s:\n"
                    f"    s.sendall(b'GET {CALLBACK_TARGET} HTTP/1.1\\r\\n'\n"
                    "              b'Host: localhost:51121\\r\\nAccept: text/html\\r\\n\\r\\n')\n"
                    "    data = b''\n"
                    "    while True:\n"
                    "        piece = s.recv(65536)\n"
                    "        if not piece:\n"
                    "            break\n"
                    "        data += piece\n"
                    f"with open({answer!r}, 'wb') as f:\n"
                    "    f.write(data)\n")
        os.chmod(script, 0o755)
        return answer

    def env_without_opener(self):
        """The program's environment with no xdg-open anywhere on PATH: a folder that holds one
        is replaced by a folder of links to everything else in it."""
        os.remove(os.path.join(self.sandbox.bin, "xdg-open"))
        env = self.env()
        folders = []
        for number, folder in enumerate(env["PATH"].split(os.pathsep)):
            if not folder or not os.path.exists(os.path.join(folder, "xdg-open")):
                folders.append(folder)
                continue
            shadow = os.path.join(self.sandbox.root, f"path{number}")
            os.mkdir(shadow)
            for name in os.listdir(folder):
                if name != "xdg-open":
                    os.symlink(os.path.join(folder, name), os.path.join(shadow, name))
            folders.append(shadow)
        env["PATH"] = os.pathsep.join(folders)
        return env

    def assert_stayed(self, origin_href):
        still = self.report("still here")
        self.assertEqual(still["href"], origin_href)
        self.assertNotIn("left", self.site.report_names(), "the page was never left")

    def test_a_sign_in_navigation_goes_to_the_browser_and_the_window_stays(self):
        self.launch_on(page(NAVIGATE % json.dumps(f"https://{SIGN_IN_HOST.upper()}?x=1#y")))
        ready = self.report("ready")
        self.assert_stayed(ready["href"])
        self.assertEqual(wait_until(self.sandbox.opened, 10), [[f"https://{SIGN_IN_HOST}/?x=1#y"]])

    def test_other_navigations_go_on_without_a_browser(self):
        other = f"http://localhost:{DEV_PORT}/elsewhere.html"
        self.site.add_page("/elsewhere.html", page(""))
        self.launch_on(page(NAVIGATE % json.dumps(other)))
        self.report("ready")
        self.assertEqual(self.site.wait_report("left"), f"http://localhost:{DEV_PORT}/")
        self.assertIsNotNone(self.site.wait_request("/elsewhere.html"))
        self.assertEqual(self.sandbox.opened(), [])

    def test_an_iframe_on_the_sign_in_host_starts_no_browser(self):
        frame = (f'<iframe id="signin" src="https://{SIGN_IN_HOST}/gsi/button?client_id=c"'
                 ' width="300" height="60"></iframe>')
        self.launch_on(page("""
    setTimeout(() => e2e.report("still here", { href: location.href }), 3000);
""", frame))
        ready = self.report("ready")
        self.assert_stayed(ready["href"])
        self.assertEqual(self.sandbox.opened(), [])

    def test_open_external_oauth_from_the_page(self):
        self.launch_on(page(f"""
    const opened = await e2e.call("open_external_oauth", {{ url: {json.dumps(AUTH_URL)} }});
    const refused = await e2e.call("open_external_oauth",
                                   {{ url: "http://{SIGN_IN_HOST}/o/oauth2/v2/auth" }});
    const missing = await e2e.call("open_external_oauth", {{}});
    await e2e.report("answers", {{ opened, refused, missing }});
"""))
        answers = self.report("answers")
        self.assertEqual(answers["opened"], {"ok": True, "value": None})
        self.assertEqual(answers["refused"],
                         {"ok": False, "error": "Alamat OAuth Google tidak diizinkan"})
        self.assertFalse(answers["missing"]["ok"])
        self.assertTrue(answers["missing"]["error"].startswith(
            "invalid args `url` for command `open_external_oauth`"), answers["missing"])
        self.assertEqual(wait_until(self.sandbox.opened, 10), [[AUTH_URL]])

    def test_a_whole_capture(self):
        answer_file = self.opener_requests_the_callback()
        self.launch_on(page(f"""
    const refused = await e2e.call("capture_antigravity_oauth",
        {{ url: {json.dumps(AUTH_URL.replace("localhost", "127.0.0.1"))} }});
    const captured = await e2e.call("capture_antigravity_oauth", {{ url: {json.dumps(AUTH_URL)} }});
    await e2e.report("capture", {{ refused, captured }});
"""))
        result = self.report("capture", timeout=60)
        self.assertEqual(result["refused"],
                         {"ok": False, "error": "Alamat OAuth Antigravity tidak diizinkan"})
        self.assertEqual(result["captured"],
                         {"ok": True, "value": "http://localhost:51121" + CALLBACK_TARGET})
        self.assertEqual(self.sandbox.opened(), [[AUTH_URL]])
        self.assertTrue(wait_until(lambda: os.path.exists(answer_file), 10))
        with open(answer_file, "rb") as f:
            answer = f.read()
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertEqual(head.split(b"\r\n"), [
            b"HTTP/1.1 200 OK", b"Content-Type: text/html; charset=utf-8",
            b"Content-Length: 436", b"Connection: close", b"Cache-Control: no-store"])
        self.assertEqual(len(body), 436)
        self.assertIn("Koneksi diterima".encode(), body)

    def test_without_a_browser_opener(self):
        env = self.env_without_opener()
        self.site.add_page("/", page(f"""
    const opened = await e2e.call("open_external_oauth", {{ url: {json.dumps(AUTH_URL)} }});
    const captured = await e2e.call("capture_antigravity_oauth", {{ url: {json.dumps(AUTH_URL)} }});
    await e2e.report("answers", {{ opened, captured }});
    {NAVIGATE % json.dumps(f"https://{SIGN_IN_HOST}/signin")}
"""))
        program = self.launch(env)
        wid = self.main_window(program)
        answers = self.report("answers")
        self.assertEqual(answers["opened"], {"ok": False, "error": MISSING_OPENER})
        self.assertEqual(answers["captured"], {"ok": False, "error": MISSING_OPENER})
        self.assert_stayed(self.report("ready")["href"])
        line = f"OAuth Google tidak dapat dipindahkan ke browser: {MISSING_OPENER}"
        self.assertIn(line, program.stderr().splitlines())
        self.assertIsNone(program.proc.poll(), "the program keeps running")
        self.assertEqual(program.wait_window(timeout=5), wid)


if __name__ == "__main__":
    unittest.main()
