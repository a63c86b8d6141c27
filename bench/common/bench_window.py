"""What the window benchmarks (bench/bridge, bench/files) share: the aims of what they both
measure, the workspace folder with its 25 MiB file, the read answer's text, and one run of
bench_window_app under an Xvfb of its own, its page (window_page.js and the benchmark's own
script) served by the end-to-end harness's page server.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (the end-to-end harness: Xvfb, processes, sandboxes, page servers)

APP = os.path.join(ROOT, "build", "dev", "bench", "common", "bench_window_app")
FILE_NAME = "big.xlsx"
FILE_BYTES = 26_214_400  # the largest file the read takes

# The most an invoke through the window may take, as a ratio of medians, against the page's
# own work on the same value: the read (invoke → value) against JSON.parse of its answer's
# text, the write against JSON.stringify of its arguments.
AIMS = {"read": 1.0, "write": 1.0}

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "window_page.js")) as f:
    PAGE_SCRIPT = f.read()


def verdict(ratio, aim):
    return f"{ratio:9.2f}   aim ≤ {aim:.1f}: {'met' if ratio <= aim else 'missed'}"


def make_workspace(folder, size=FILE_BYTES):
    """`folder`, made, holding FILE_NAME with `size` random bytes."""
    os.makedirs(folder)
    with open(os.path.join(folder, FILE_NAME), "wb") as f:
        f.write(os.urandom(size))


def read_answer_text(app, folder):
    """The JSON text of the read answer of FILE_NAME in `folder`, as bench_window_app gives it."""
    handle, path = tempfile.mkstemp(prefix="vorn-read-answer-", suffix=".json")
    os.close(handle)
    try:
        subprocess.run([app, "--folder", folder, "--write-answer", FILE_NAME, path],
                       check=True, timeout=120)
        with open(path, "rb") as f:
            return f.read()
    finally:
        os.remove(path)


def run_in_window(options, folder, title, script, answer, **settings):
    """Serves a page that runs `script` after window_page.js on http://localhost:PORT/ (and the
    read `answer` text at /answer.json), opens bench_window_app on it with `folder` as its
    workspace, and gives the page's result. options: app, port, rounds, timeout (seconds for
    the whole page run); `settings` join BENCH in the page."""
    bench = dict(settings, rounds=options.rounds, relativePath=FILE_NAME)
    page = (f'<!doctype html>\n<html><head><meta charset="utf-8"><title>{title}</title></head>\n'
            f'<body><p id="state">{title}</p>\n<script>\nconst BENCH = {json.dumps(bench)};\n'
            f"{PAGE_SCRIPT}\n{script}\n</script></body></html>\n")
    site = harness.Site()
    site.add_page("/", page)
    site.add_page("/answer.json", answer, "application/json")
    servers = harness.PageServers(site, ports=(options.port,))
    sandbox = harness.Sandbox()
    xvfb = app = None
    try:
        xvfb = harness.Xvfb()
        log_path = os.path.join(sandbox.root, "app.log")
        with open(log_path, "wb") as log:
            app = harness.spawn([options.app, "--folder", folder, "--port", str(options.port)],
                                env=dict(sandbox.env(), **xvfb.env()), stdout=log, stderr=log)
        deadline = time.monotonic() + options.timeout
        found = None
        seen = 0
        while found is None and time.monotonic() < deadline and app.poll() is None:
            found = site.wait_any_report(("result", "error"), 5)
            done = site.report_names().count("round")
            if done != seen:
                seen = done
                print(f"round {seen}/{options.rounds} done", file=sys.stderr)
        if found is None:
            with open(log_path, errors="replace") as f:
                tail = f.read()[-2000:]
            raise SystemExit(f"no result from the page (app exit status {app.poll()}):\n{tail}")
        name, value = found
        if name == "error":
            raise SystemExit(f"the page failed: {value}")
        return value
    finally:
        if app is not None:
            harness.stop_process(app)
        if xvfb is not None:
            xvfb.stop()
        servers.stop()
        sandbox.remove()
