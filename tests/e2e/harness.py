"""End-to-end harness: the real program in a real window under an Xvfb of our own.

The harness owns everything it starts: an X server, page servers on localhost:3000 and
localhost:3001, and each program process (in its own session, so its WebKit children go with
it). Every wait is bounded. The program binary comes from the environment variable VORN_BIN.
The benchmarks that open a window (bench/) use the same X server, sandboxes and page servers.
"""

import atexit
import contextlib
import ctypes
import errno
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES_DIR = os.path.join(HERE, "pages")

MAIN_TITLE = "Vorn AI Desktop"
SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080
DEV_PORT = 3000
OTHER_PORT = 3001

# Environment variables passed through to the program; everything else is set by the harness.
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LANG", "LC_ALL")

_live_groups = set()  # process-group ids still to be stopped at exit
_live_dirs = set()    # sandbox folders still to be removed at exit


def _stop_group(pgid, grace=3.0):
    """Ends a process group: TERM, a bounded wait, then KILL."""
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(pgid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        try:
            os.killpg(pgid, 0)
        except (ProcessLookupError, PermissionError):
            break
        time.sleep(0.05)
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(pgid, signal.SIGKILL)
    _live_groups.discard(pgid)


@atexit.register
def _stop_everything():
    for pgid in list(_live_groups):
        _stop_group(pgid, grace=0.5)
    for folder in list(_live_dirs):
        shutil.rmtree(folder, ignore_errors=True)


def _exit_on_signal(signum, _frame):
    # Not an exception: unittest would catch it and go on with the next test.
    _stop_everything()
    os._exit(128 + signum)


signal.signal(signal.SIGTERM, _exit_on_signal)
signal.signal(signal.SIGHUP, _exit_on_signal)


def wait_until(predicate, timeout, interval=0.05):
    """Polls `predicate` until it gives a true value or `timeout` seconds pass; gives the value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def spawn(argv, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    """Starts a process in a session of its own and remembers its group for the final clean-up.

    setpriv makes the kernel kill it should the harness itself be killed (a test runner's
    time-out), when no clean-up of ours can run; setpriv execs, so the pid is the process's.
    """
    proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *argv], env=env,
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            start_new_session=True)
    _live_groups.add(proc.pid)
    return proc


def stop_process(proc, grace=3.0):
    """Stops `proc` and every process of its group, and reaps it."""
    _stop_group(proc.pid, grace)
    with contextlib.suppress(subprocess.TimeoutExpired):
        proc.wait(timeout=5)


# ----------------------------------------------------------------------------------------------
# X server


class Xvfb:
    """An Xvfb on a free display number, 1920x1080x24, no TCP."""

    def __init__(self):
        self.proc = None
        self.display = None
        for number in range(80, 200):
            socket_path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(socket_path):
                continue
            proc = spawn(["Xvfb", f":{number}", "-screen", "0",
                          f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp", "-noreset"])
            if wait_until(lambda: proc.poll() is not None or os.path.exists(socket_path), 15):
                if proc.poll() is None:
                    self.proc, self.display = proc, f":{number}"
                    return
            stop_process(proc)  # lost a race for this number, or it never came up
        raise RuntimeError("no Xvfb display could be started")

    def env(self):
        return {"DISPLAY": self.display}

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.proc = None


def xdotool(display, *args, timeout=20):
    """Runs xdotool on `display`; gives its stdout lines (empty on failure or time-out)."""
    env = dict(os.environ, DISPLAY=display)
    try:
        done = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return []
    return done.stdout.split()


def window_geometry(display, wid):
    """(x, y, width, height) of a window, from xwininfo."""
    env = dict(os.environ, DISPLAY=display)
    out = subprocess.run(["xwininfo", "-id", str(wid)], env=env, capture_output=True, text=True,
                         timeout=10, check=True).stdout
    fields = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))


def window_property(display, wid, name):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xprop", "-id", str(wid), name], env=env, capture_output=True,
                          text=True, timeout=10).stdout


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_window_close(display, wid):
    """Asks a window to close as a window manager does: a WM_DELETE_WINDOW client message.

    Without a window manager nothing else makes GTK see a delete-event; xdotool's windowclose
    destroys the X window under the toolkit instead.
    """
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    conn = x11.XOpenDisplay(display.encode())
    if not conn:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(wid)
        event.xclient.message_type = x11.XInternAtom(conn, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(conn, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(conn, int(wid), 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(conn)
    finally:
        x11.XCloseDisplay(conn)


# ----------------------------------------------------------------------------------------------
# Page servers


class Site:
    """What the page servers serve and what they saw, shared by every port.

    Pages come from `pages` (path -> text, set by a test) or from tests/e2e/pages/. A page
    reports with POST /report and a JSON body {"name": ..., "value": ...}.
    """

    def __init__(self):
        self.lock = threading.Condition()
        self.pages = {}
        self.requests = []  # dicts: port, method, path, headers
        self.reports = []   # dicts: port, name, value
        self.held = {}      # path -> threading.Event: its GETs are answered once it is set

    def reset(self):
        with self.lock:
            self.pages.clear()
            self.requests.clear()
            self.reports.clear()
            for gate in self.held.values():
                gate.set()
            self.held.clear()

    def hold(self, path):
        """Keeps every GET of `path` waiting (at most a minute) until `release(path)`."""
        with self.lock:
            self.held[path] = threading.Event()

    def release(self, path):
        with self.lock:
            gate = self.held.pop(path, None)
        if gate:
            gate.set()

    def wait_held(self, path):
        with self.lock:
            gate = self.held.get(path)
        if gate:
            gate.wait(60)

    def add_page(self, path, text, content_type="text/html; charset=utf-8"):
        """Serves `text` (a str, or bytes as they are) at `path`."""
        body = text if isinstance(text, bytes) else text.encode()
        with self.lock:
            self.pages[path] = (content_type, body)

    def lookup(self, path):
        with self.lock:
            if path in self.pages:
                return self.pages[path]
        relative = path.lstrip("/") or "index.html"
        if relative.endswith("/"):
            relative += "index.html"
        full = os.path.realpath(os.path.join(PAGES_DIR, relative))
        if not full.startswith(os.path.realpath(PAGES_DIR) + os.sep) or not os.path.isfile(full):
            return None
        types = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}
        with open(full, "rb") as f:
            return types.get(os.path.splitext(full)[1], "application/octet-stream"), f.read()

    def record_request(self, entry):
        with self.lock:
            self.requests.append(entry)
            self.lock.notify_all()

    def record_report(self, entry):
        with self.lock:
            self.reports.append(entry)
            self.lock.notify_all()

    def wait_report(self, name, timeout=30, port=None):
        """The value of the first report called `name` (from `port`, if given); None on time-out."""
        found = self.wait_any_report((name,), timeout, port)
        return found[1] if found else None

    def wait_any_report(self, names, timeout=30, port=None):
        """(name, value) of the first report whose name is in `names` (from `port`, if given);
        None on time-out."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for entry in self.reports:
                    if entry["name"] in names and (port is None or entry["port"] == port):
                        return entry["name"], entry["value"]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.lock.wait(remaining)

    def wait_request(self, path, timeout=30, port=None):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for entry in self.requests:
                    if entry["path"] == path and (port is None or entry["port"] == port):
                        return entry
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.lock.wait(remaining)

    def report_names(self):
        with self.lock:
            return [entry["name"] for entry in self.reports]


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self):
        site, port = self.server.site, self.server.server_address[1]
        path = urllib.parse.urlsplit(self.path).path
        site.record_request({"port": port, "method": self.command, "path": path,
                             "headers": dict(self.headers.items())})
        return site, port, path

    def _send(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        site, _, path = self._record()
        site.wait_held(path)
        found = site.lookup(path)
        if found is None:
            self._send(404, "text/plain", b"not found")
        else:
            self._send(200, *found)

    do_HEAD = do_GET

    def do_POST(self):
        site, port, path = self._record()
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if path != "/report":
            self._send(404, "text/plain", b"not found")
            return
        try:
            message = json.loads(body)
            site.record_report({"port": port, "name": str(message["name"]),
                                "value": message.get("value")})
        except (ValueError, KeyError, TypeError):
            self._send(400, "text/plain", b"bad report")
            return
        self._send(204, "text/plain", b"")


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, family, site):
        self.address_family = family
        self.site = site
        super().__init__(address, _Handler)

    def handle_error(self, request, client_address):
        # A stopped program drops its open connections; that is no error of the page's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class PageServers:
    """Serves one `Site` on loopback: port 3000 (the development origin) and 3001, each on
    127.0.0.1 and, where the system has it, ::1 (so that "localhost" works either way)."""

    def __init__(self, site, ports=(DEV_PORT, OTHER_PORT), wait_for_port=180):
        self.servers = []
        for port in ports:
            self.servers.append(self._bind_when_free(port, site, wait_for_port))
            with contextlib.suppress(OSError):
                self.servers.append(_Server(("::1", port), socket.AF_INET6, site))
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def _bind_when_free(self, port, site, timeout):
        """The port is fixed (the program's development origin), and other programs on this
        machine may hold it for a while: wait for it rather than fail at once."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return _Server(("127.0.0.1", port), socket.AF_INET, site)
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() >= deadline:
                    self.stop()
                    raise RuntimeError(f"port {port} stayed in use for {timeout}s") from error
            time.sleep(1)

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
        self.servers = []


# ----------------------------------------------------------------------------------------------
# The program


class Sandbox:
    """A fresh home for one run: HOME, the XDG folders, and a bin folder first on PATH whose
    `xdg-open` records its arguments (one JSON array per call) instead of opening anything."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vorn-e2e-")
        _live_dirs.add(self.root)
        self.home = os.path.join(self.root, "home")
        self.xdg = {name: os.path.join(self.root, folder) for name, folder in (
            ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
            ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"))}
        self.bin = os.path.join(self.root, "bin")
        self.opened_log = os.path.join(self.root, "xdg-open.log")
        for folder in (self.home, self.bin, *self.xdg.values()):
            os.makedirs(folder, mode=0o700)
        recorder = os.path.join(self.bin, "xdg-open")
        with open(recorder, "w") as f:
            f.write(f"#!{sys.executable}\nimport json, sys\n"
                    f"with open({self.opened_log!r}, 'a') as log:\n"
                    "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(recorder, 0o755)

    def env(self):
        env = {k: os.environ[k] for k in PASSED_THROUGH if k in os.environ}
        env.update(self.xdg)
        env["HOME"] = self.home
        env["PATH"] = self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        env["NO_AT_BRIDGE"] = "1"  # no accessibility bus here; spares its time-outs
        return env

    def opened(self):
        """The argument lists of every xdg-open call so far."""
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        _live_dirs.discard(self.root)


class Program:
    """One run of the program; stdout and stderr go to files in the sandbox."""

    def __init__(self, binary, env, log_dir, tag="run"):
        self.display = env.get("DISPLAY")
        self.stdout_path = os.path.join(log_dir, f"{tag}.stdout")
        self.stderr_path = os.path.join(log_dir, f"{tag}.stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = spawn([binary], env=env, stdout=out, stderr=err)
        self.pid = self.proc.pid

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait_window(self, title=MAIN_TITLE, timeout=30):
        """The id of this process's visible window titled exactly `title`, or None."""
        pattern = "^" + title + "$"
        found = wait_until(
            lambda: self.proc.poll() is not None or
            xdotool(self.display, "search", "--all", "--onlyvisible", "--pid", str(self.pid),
                    "--name", pattern, timeout=5), timeout, interval=0.2)
        return int(found[0]) if isinstance(found, list) else None

    def windows(self):
        """Ids of this process's visible windows that carry a name."""
        return [int(w) for w in xdotool(self.display, "search", "--all", "--onlyvisible",
                                        "--pid", str(self.pid), "--name", ".", timeout=5)]

    def wait_exit(self, timeout=20):
        """The exit status, or None when the process is still running after `timeout`."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        stop_process(self.proc)


# ----------------------------------------------------------------------------------------------
# Native dialogs, answered from outside


def wait_dialog(program, exclude=(), title_pattern=".", timeout=30):
    """The first visible window of `program` not in `exclude` whose title matches; None on
    time-out."""
    found = wait_until(
        lambda: [int(w) for w in xdotool(program.display, "search", "--all", "--onlyvisible",
                                         "--pid", str(program.pid), "--name", title_pattern,
                                         timeout=5)
                 if int(w) not in exclude], timeout, interval=0.2)
    return found[0] if found else None


def wait_gone(program, wid, timeout=10):
    """Waits until window `wid` of `program` is no longer shown; gives True if it went."""
    return bool(wait_until(lambda: wid not in program.windows(), timeout, interval=0.1))


def answer_yes_no(program, yes, title_pattern="^Simpan perubahan Vorn AI$", exclude=(),
                  timeout=30):
    """Answers the Yes/No box with alt+y or alt+n and waits for it to close; gives the dialog's
    window id, or None when no such dialog appeared."""
    wid = wait_dialog(program, exclude, title_pattern, timeout)
    if wid is None:
        return None
    xdotool(program.display, "windowfocus", "--sync", str(wid))
    xdotool(program.display, "key", "--clearmodifiers", "alt+y" if yes else "alt+n")
    wait_gone(program, wid)
    return wid


def close_dialog(program, wid):
    """Closes a dialog with Escape and waits for it to go."""
    xdotool(program.display, "windowfocus", "--sync", str(wid))
    xdotool(program.display, "key", "--clearmodifiers", "Escape")
    wait_gone(program, wid)


def choose_folder(program, folder, title_pattern=".", exclude=(), timeout=30):
    """Types `folder` into the folder chooser, accepts it and waits for the chooser to close;
    gives the dialog's id or None. `exclude` names windows that are not the chooser (the main
    window); any other window of the program whose title matches is taken for it.

    ctrl+l opens the location field; Delete drops GTK's inline completion before Return.
    """
    wid = wait_dialog(program, exclude, title_pattern, timeout)
    if wid is None:
        return None
    display = program.display
    xdotool(display, "windowfocus", "--sync", str(wid))
    xdotool(display, "key", "--clearmodifiers", "ctrl+l")
    time.sleep(0.3)
    xdotool(display, "type", "--delay", "15", folder)
    time.sleep(0.2)
    xdotool(display, "key", "--clearmodifiers", "Delete")
    xdotool(display, "key", "--clearmodifiers", "Return")
    wait_gone(program, wid)
    return wid


def screenshot(display, wid, path):
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["import", "-window", str(wid), path], env=env, timeout=30, check=True)


# ----------------------------------------------------------------------------------------------
# Test case base


class ProgramTestCase(unittest.TestCase):
    """One X server and one set of page servers per test class; a fresh sandbox per test.

    self.site: the served pages and what was reported; self.sandbox: HOME, XDG folders and the
    xdg-open recorder; self.launch(): starts the program (stopped after the test whatever
    happens).
    """

    binary = None

    @classmethod
    def setUpClass(cls):
        cls.binary = os.environ.get("VORN_BIN")
        if not cls.binary or not os.access(cls.binary, os.X_OK):
            raise RuntimeError("VORN_BIN must name the built vorn-ai-desktop program")
        cls.xvfb = Xvfb()
        cls.addClassCleanup(cls.xvfb.stop)
        cls.site = Site()
        cls.servers = PageServers(cls.site)
        cls.addClassCleanup(cls.servers.stop)

    def setUp(self):
        self.site.reset()
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)
        self.runs = []

    def env(self, with_display=True):
        env = self.sandbox.env()
        if with_display:
            env.update(self.xvfb.env())
        return env

    def launch(self, env=None):
        program = Program(self.binary, env or self.env(), self.sandbox.root,
                          tag=f"run{len(self.runs)}")
        self.runs.append(program)
        self.addCleanup(program.stop)
        return program

    def launch_on(self, page_text, path="/"):
        """Serves `page_text` at `path` of the development origin and starts the program."""
        self.site.add_page(path, page_text)
        program = self.launch()
        self.main_window(program)
        return program

    def main_window(self, program, timeout=30):
        wid = program.wait_window(timeout=timeout)
        if wid is None:
            self.fail(f"no '{MAIN_TITLE}' window (exit status {program.proc.poll()}); "
                      f"stderr:\n{program.stderr()[-3000:]}")
        return wid

    def report(self, name, timeout=30, port=None):
        """The value of the page's report `name`; fails the test with diagnostics on time-out."""
        value = self.site.wait_report(name, timeout, port)
        if value is None and name not in self.site.report_names():
            stderr = "\n".join(p.stderr()[-2000:] for p in self.runs)
            self.fail(f"no report '{name}' within {timeout}s; reports: "
                      f"{self.site.report_names()}; program stderr:\n{stderr}")
        return value
