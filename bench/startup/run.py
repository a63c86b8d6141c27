#!/usr/bin/env python3
"""Start-up benchmark: the program against a bare GTK 3 + WebKitGTK window, in one run.

Both load the same page on http://localhost:3000/ at the same size under one Xvfb, alternately,
each from a fresh home (one shader cache shared by all). Measured per start: the time from exec
to the page's onload report reaching this script's server, and the peak memory of the whole
process tree (the sum of VmHWM of the process and its WebKit children, read a second after the
page has loaded, when it has settled).

usage: run.py [--ours BIN] [--bare BIN] [-n RUNS]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (the end-to-end harness: Xvfb, page servers, sandboxes)

# The most that ours may add to the bare window's medians, in percent.
AIMS = {"time": 3.0, "memory": 1.0}

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>start-up benchmark</title></head>
<body><p>start-up benchmark</p>
<script>
  window.addEventListener("load", () => fetch("/report", {
    method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({name: "loaded", value: null})}));
</script></body></html>
"""


def process_tree(root_pid):
    """The pid of `root_pid` and of every process below it or in its session."""
    parents, sessions = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        sessions[int(entry)] = int(fields[3])
    tree = {pid for pid, sid in sessions.items() if sid == root_pid} | {root_pid}
    grew = True
    while grew:
        below = {pid for pid, ppid in parents.items() if ppid in tree} - tree
        grew = bool(below)
        tree |= below
    return tree


def peak_memory_kib(root_pid):
    total = 0
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


# After the load report the web process goes on painting the page for a moment; its peak is
# read once that is done, so that where the report happens to fall does not decide it.
SETTLE_SECONDS = 1.0


def measure(site, binary, args, env, timeout):
    """(seconds from exec to the page's load report, peak KiB of the process tree once the
    shown page has settled)."""
    site.reset()
    site.add_page("/", PAGE)
    started = time.monotonic()
    proc = harness.spawn([binary, *args], env=env)
    try:
        if site.wait_report("loaded", timeout) is None and "loaded" not in site.report_names():
            raise RuntimeError(f"{binary}: the page did not load within {timeout}s "
                               f"(exit status {proc.poll()})")
        elapsed = time.monotonic() - started
        time.sleep(SETTLE_SECONDS)
        return elapsed, peak_memory_kib(proc.pid)
    finally:
        harness.stop_process(proc)


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ours", default=os.environ.get(
        "VORN_BIN", os.path.join(ROOT, "build", "dev", "src", "vorn-ai-desktop")))
    parser.add_argument("--bare", default=os.path.join(ROOT, "build", "dev", "bench", "startup",
                                                       "bench_bare_window"))
    parser.add_argument("-n", "--runs", type=int, default=20)
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()
    for path in (options.ours, options.bare):
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not an executable; build it first")

    xvfb = harness.Xvfb()
    # Every start gets a fresh home, but both share one shader cache, warmed by the discarded
    # first pair: compiling the renderer's shaders anew at each start would add the same few
    # hundred noisy milliseconds and megabytes to both sides.
    shader_cache = tempfile.mkdtemp(prefix="vorn-startup-shaders-")
    site = harness.Site()
    servers = harness.PageServers(site, ports=(harness.DEV_PORT,))
    results = {"ours": ([], []), "bare": ([], [])}
    url = f"http://localhost:{harness.DEV_PORT}/"
    try:
        contenders = (("ours", options.ours, []), ("bare", options.bare, [url]))
        # One discarded pair first, so that neither side pays for a cold file cache.
        for round_number in range(options.runs + 1):
            for name, binary, args in contenders:
                sandbox = harness.Sandbox()
                try:
                    env = dict(sandbox.env(), **xvfb.env(), MESA_SHADER_CACHE_DIR=shader_cache)
                    seconds, kib = measure(site, binary, args, env, options.timeout)
                finally:
                    sandbox.remove()
                if round_number > 0:
                    results[name][0].append(seconds * 1000)
                    results[name][1].append(kib / 1024)
                    print(f"run {round_number:2} {name}: {seconds * 1000:7.1f} ms "
                          f"{kib / 1024:7.1f} MiB", file=sys.stderr)
    finally:
        servers.stop()
        xvfb.stop()
        shutil.rmtree(shader_cache, ignore_errors=True)

    print(f"\nstart-up, {options.runs} runs each, alternating, one Xvfb "
          f"(median / min / max)")
    print(f"{'':34}{'ours':>26}{'bare window':>26}{'overhead':>10}")
    for index, (label, unit, aim) in enumerate((("exec to page loaded", "ms", AIMS["time"]),
                                                ("peak memory, process tree", "MiB",
                                                 AIMS["memory"]))):
        ours, bare = summary(results["ours"][index]), summary(results["bare"][index])
        overhead = (ours[0] - bare[0]) / bare[0] * 100
        cells = ["{:7.1f} /{:7.1f} /{:7.1f}".format(*side) for side in (ours, bare)]
        verdict = "met" if overhead <= aim else "missed"
        print(f"{label + ' (' + unit + ')':34}{cells[0]:>26}{cells[1]:>26}{overhead:>+9.1f}%"
              f"   aim ≤ +{aim:g}%: {verdict}")


if __name__ == "__main__":
    main()
