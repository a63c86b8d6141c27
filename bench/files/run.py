#!/usr/bin/env python3
"""Spreadsheet file benchmarks, each beside its reference in the same run.

  list    list_local_spreadsheets over a tree of 100,000 files in 6 levels (the list's JSON text
          written out) against `find DIR -maxdepth 6 -type f -printf '%s %T@ %p\\n'`, run in
          turn, their output discarded;
  native  a 25 MiB read and a 25 MiB write in one process, from the decoded call to the answer
          text (bench_files native), against `cp` of the file, and `cp` then `sync FILE`;
  window  the same read and write through the real window, from invoke to the page's value,
          against JSON.parse of the read answer's text and JSON.stringify of the write call's
          arguments in the same page.

The folders live in a temporary folder on the file system of --tmp (default: the system's).

usage: run.py [--only list|native|window] [--build DIR] [-n ROUNDS] [--port PORT] [--tmp DIR]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (Xvfb, processes, sandboxes)
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import page_server  # noqa: E402

FILES = 100_000
LEVELS = 6
BIG = 26_214_400
AIMS = {"list": 1.0, "read": 1.0, "write": 1.0}
# The flushes to stable storage of one write (write_local_spreadsheet of a file at the folder's
# root), in their order; the first only when the write makes .vorn-backups.
WRITE_FSYNCS = ("the folder, .vorn-backups made in it", "the backup copy", ".vorn-backups",
                "the temporary file", "the folder, after the rename")


def make_tree(root):
    """100,000 spreadsheet files spread evenly over the folders of a tree whose files lie at
    depths 1 to 6 (each folder has 4 sub-folders down to depth 5)."""
    folders = [root]
    level = [root]
    for depth in range(1, LEVELS):
        level = [os.path.join(parent, f"d{depth}-{i}") for parent in level for i in range(4)]
        folders.extend(level)
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    extensions = ("xlsx", "csv", "xls", "ods")
    for n in range(FILES):
        folder = folders[n % len(folders)]
        with open(os.path.join(folder, f"sheet-{n}.{extensions[n % 4]}"), "wb") as f:
            f.write(b"x" * (n % 97))
    return len(folders)


def interleaved(commands, rounds, warmup=3):
    """Wall times (ms) of each command, run in turn so that the machine's load falls on all of
    them alike; output discarded."""
    times = [[] for _ in commands]
    for round_number in range(warmup + rounds):
        for i, argv in enumerate(commands):
            start = time.perf_counter()
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
            if round_number >= warmup:
                times[i].append((time.perf_counter() - start) * 1000)
    return times


def cell(values):
    return "{:9.1f} /{:8.1f} /{:8.1f}".format(statistics.median(values), min(values), max(values))


def verdict(name, ratio):
    aim = AIMS[name]
    return f"{ratio:9.2f}   aim ≤ {aim:.1f}: {'met' if ratio <= aim else 'missed'}"


def run_list(options, work):
    tree = os.path.join(work, "tree")
    folders = make_tree(tree)
    listed = subprocess.run([options.bench, "list", tree], check=True, capture_output=True).stdout
    count = len(json.loads(listed))
    found = subprocess.run(["find", tree, "-maxdepth", "6", "-type", "f", "-printf",
                            "%s %T@ %p\\n"], check=True, capture_output=True).stdout.count(b"\n")
    ours, theirs = interleaved([[options.bench, "list", tree],
                                ["find", tree, "-maxdepth", "6", "-type", "f", "-printf",
                                 "%s %T@ %p\\n"]], options.rounds * 4)
    print(f"\nlist: {FILES:,} files in {folders:,} folders, 6 levels; listed {count:,}, "
          f"find printed {found:,} (median / min / max, ms, {options.rounds * 4} runs each, "
          "interleaved, output discarded)")
    print(f"  {'bench_files list (walk, stat, entries, sort, JSON)':58}{cell(ours)}")
    print(f"  {'find -maxdepth 6 -type f -printf':58}{cell(theirs)}")
    print(f"  {'ratio (medians)':58}{verdict('list', statistics.median(ours) / statistics.median(theirs))}")
    shutil.rmtree(tree)


def run_native(options, work):
    folder = os.path.join(work, "native")
    os.makedirs(folder)
    source = os.path.join(folder, "big.xlsx")
    with open(source, "wb") as f:
        f.write(os.urandom(BIG))
    done = subprocess.run([options.bench, "native", folder, "big.xlsx", str(options.rounds)],
                          check=True, capture_output=True, text=True)
    ours = json.loads(done.stdout)
    copy = os.path.join(work, "copy.xlsx")
    cp, cp_sync = interleaved([["cp", source, copy],
                               ["sh", "-c", f"cp {source} {copy} && sync {copy}"]],
                              options.rounds * 2)
    print(f"\nnative: one 25 MiB file ({BIG:,} bytes), {options.rounds} rounds "
          "(median / min / max, ms)")
    rows = [("read → packed answer body (what the bridge sends)", ours["read_packed"]),
            ("read → whole JSON answer text (93 MB, reference)", ours["read_text"]),
            ("write: backup copy, temp file, rename, 5 fsyncs (below)", ours["write"]),
            ("  decoding the call's data: JSON form (reference)", ours["decode_json"]),
            ("  decoding the call's data: packed form (reference)", ours["decode_packed"]),
            ("cp of the file", cp),
            ("cp of the file, then sync of the copy", cp_sync)]
    for label, values in rows:
        print(f"  {label:58}{cell(values)}")
    median_cp = statistics.median(cp)
    print(f"  {'ratio read (packed) / cp':58}{statistics.median(ours['read_packed']) / median_cp:9.2f}")
    print(f"  {'ratio write / cp':58}{statistics.median(ours['write']) / median_cp:9.2f}")
    print(f"  {'ratio write / (cp + sync)':58}"
          f"{statistics.median(ours['write']) / statistics.median(cp_sync):9.2f}")
    print(f"  the write's fsyncs (each round starts without .vorn-backups): "
          f"{'; '.join(WRITE_FSYNCS)}")
    shutil.rmtree(folder)


PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>files benchmark</title></head>
<body><p id="state">files benchmark</p>
<script>
"use strict";
const ROUNDS = __ROUNDS__;
const NAME = "big.xlsx";
const now = () => performance.now();
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const invoke = window.__VORN__.core.invoke;
let expected = 0;
let data = null;

function report(name, value) {
  return fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                           body: JSON.stringify({name, value})});
}

async function readInvoke() {
  const start = now();
  const value = await invoke("read_local_spreadsheet", {relativePath: NAME});
  const ms = now() - start;
  expected = value.modifiedMs;
  data = value.data;
  return {sample: {read_invoke: ms}, value};
}

async function readParse() {
  const response = await fetch("/answer.json", {cache: "no-store"});
  const text = await response.text();
  const start = now();
  const value = JSON.parse(text);
  return {sample: {read_parse: now() - start}, value};
}

async function writeInvoke() {
  const start = now();
  const value = await invoke("write_local_spreadsheet",
                             {relativePath: NAME, data, expectedModifiedMs: expected});
  const ms = now() - start;
  expected = value.modifiedMs;
  return {sample: {write_invoke: ms}};
}

async function writeStringify() {
  const start = now();
  const text = JSON.stringify({relativePath: NAME, data, expectedModifiedMs: expected});
  const ms = now() - start;
  return {sample: {write_stringify: ms, text_bytes: text.length}};
}

function same(a, b) {
  if (JSON.stringify(Object.keys(a)) !== JSON.stringify(Object.keys(b)) ||
      a.relativePath !== b.relativePath || a.modifiedMs !== b.modifiedMs ||
      a.data.length !== b.data.length) {
    return false;
  }
  for (let i = 0; i < a.data.length; i++) {
    if (a.data[i] !== b.data[i]) {
      return false;
    }
  }
  return true;
}

function median(values) {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function run() {
  const invoked = (await readInvoke()).value;
  const parsed = (await readParse()).value;
  if (!same(invoked, parsed)) {
    throw new Error("the read's value differs from JSON.parse of its answer text");
  }
  await writeInvoke();
  await writeStringify();
  const samples = {};
  for (let round = 1; round <= ROUNDS; round++) {
    for (const step of [readInvoke, readParse, writeInvoke, writeStringify]) {
      document.getElementById("state").textContent = `round ${round}: ${step.name}`;
      const {sample} = await step();
      for (const [name, ms] of Object.entries(sample)) {
        (samples[name] = samples[name] || []).push(ms);
      }
      await pause(300);
    }
    await report("round", round);
  }
  const medians = {};
  for (const [name, values] of Object.entries(samples)) {
    medians[name] = median(values);
  }
  return {samples, medians, bytes: data.length};
}

run().then((result) => report("result", result),
           (error) => report("error", `${error}\n${error && error.stack}`));
</script></body></html>
"""


def run_window(options, work):
    folder = os.path.join(work, "window")
    os.makedirs(folder)
    with open(os.path.join(folder, "big.xlsx"), "wb") as f:
        f.write(os.urandom(BIG))
    answer_path = os.path.join(work, "answer.json")
    subprocess.run([options.app, "--folder", folder, "--write-answer", "big.xlsx", answer_path],
                   check=True, timeout=120)
    with open(answer_path, "rb") as f:
        answer = f.read()
    os.remove(answer_path)
    page = PAGE.replace("__ROUNDS__", str(options.rounds)).encode()
    server = page_server.PageServer(options.port, page, answer)
    sandbox = harness.Sandbox()
    xvfb = harness.Xvfb()
    app = None
    try:
        env = sandbox.env()
        env.update(xvfb.env())
        log_path = os.path.join(sandbox.root, "app.log")
        with open(log_path, "wb") as log:
            app = harness.spawn([options.app, "--folder", folder, "--port", str(options.port)],
                                env=env, stdout=log, stderr=log)
        deadline = time.monotonic() + 900
        found = None
        while found is None and time.monotonic() < deadline and app.poll() is None:
            found = server.reports.wait_any(("result", "error"), 2)
        if found is None or found[0] == "error":
            with open(log_path, errors="replace") as f:
                raise SystemExit(f"no result from the page: {found}\n{f.read()[-2000:]}")
        result = found[1]
    finally:
        if app is not None:
            harness.stop_process(app)
        xvfb.stop()
        sandbox.remove()
        server.stop()
    samples, medians = result["samples"], result["medians"]
    print(f"\nwindow: one 25 MiB file through invoke ({result['bytes']:,} bytes; the read answer's "
          f"text {len(answer) / 1e6:.1f} MB), {options.rounds} rounds after one warm-up, "
          "interleaved (median / min / max, ms)")
    for label, key in (("read: invoke → value", "read_invoke"),
                       ("JSON.parse of the read answer's text", "read_parse"),
                       ("write: invoke → value (box answered at once, 4 fsyncs)", "write_invoke"),
                       ("JSON.stringify of the write call's arguments", "write_stringify")):
        print(f"  {label:58}{cell(samples[key])}")
    print(f"  {'ratio read invoke / JSON.parse':58}"
          f"{verdict('read', medians['read_invoke'] / medians['read_parse'])}")
    print(f"  {'ratio write invoke / JSON.stringify':58}"
          f"{verdict('write', medians['write_invoke'] / medians['write_stringify'])}")
    print("  the write's fsyncs (.vorn-backups made by the warm-up): "
          f"{'; '.join(WRITE_FSYNCS[1:])}")
    shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", choices=("list", "native", "window"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("-n", "--rounds", type=int, default=5)
    parser.add_argument("--port", type=int, default=3188)
    parser.add_argument("--tmp", default=tempfile.gettempdir())
    options = parser.parse_args()
    options.bench = os.path.join(options.build, "bench", "files", "bench_files")
    options.app = os.path.join(options.build, "bench", "files", "bench_files_app")
    for binary in (options.bench, options.app):
        if not os.access(binary, os.X_OK):
            parser.error(f"{binary} is not an executable; build it first")
    work = tempfile.mkdtemp(prefix="vorn-files-bench-", dir=options.tmp)
    try:
        for name, step in (("list", run_list), ("native", run_native), ("window", run_window)):
            if options.only in (None, name):
                step(options, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
