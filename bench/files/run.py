#!/usr/bin/env python3
"""Spreadsheet file benchmarks, each beside its reference in the same run.

  list    list_local_spreadsheets over a tree of 100,000 files in 6 levels (the list's JSON text
          written out) against `find DIR -maxdepth 6 -type f -printf '%s %T@ %p\\n'`, run in
          turn, their output discarded;
  native  a 25 MiB read and a 25 MiB write in one process, from the decoded call to the answer
          text (bench_files native), against `cp` of the file, and `cp` then `sync FILE`;
  window  the same read and write through the real window (bench_window_app: the program's
          shell and dispatcher), from invoke to the page's value, against JSON.parse of the
          read answer's text and JSON.stringify of the write call's arguments in the same page.

The folders live in a temporary folder on the file system of --tmp (default: the system's).

usage: run.py [--only list|native|window] [--build DIR] [-n ROUNDS] [--port PORT]
              [--timeout SECONDS] [--tmp DIR]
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
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import bench_window  # noqa: E402

FILES = 100_000
LEVELS = 6
LIST_AIM = 1.0  # the listing's time against find's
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
    ratio = statistics.median(ours) / statistics.median(theirs)
    print(f"  {'ratio (medians)':58}{bench_window.verdict(ratio, LIST_AIM)}")
    shutil.rmtree(tree)


def run_native(options, work):
    folder = os.path.join(work, "native")
    bench_window.make_workspace(folder)
    source = os.path.join(folder, bench_window.FILE_NAME)
    done = subprocess.run([options.bench, "native", folder, bench_window.FILE_NAME,
                           str(options.rounds)], check=True, capture_output=True, text=True)
    ours = json.loads(done.stdout)
    copy = os.path.join(work, "copy.xlsx")
    cp, cp_sync = interleaved([["cp", source, copy],
                               ["sh", "-c", f"cp {source} {copy} && sync {copy}"]],
                              options.rounds * 2)
    print(f"\nnative: one 25 MiB file ({bench_window.FILE_BYTES:,} bytes), {options.rounds} rounds "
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


SCRIPT = r"""
let expected = 0;
let data = null;

// The bytes just read, written back over the same file.
async function writeInvoke() {
  const start = now();
  const value = await window.__VORN__.core.invoke(
      "write_local_spreadsheet",
      {relativePath: BENCH.relativePath, data, expectedModifiedMs: expected});
  const ms = now() - start;
  expected = value.modifiedMs;
  return {sample: {write_invoke: ms}};
}

async function writeStringify() {
  const start = now();
  JSON.stringify({relativePath: BENCH.relativePath, data, expectedModifiedMs: expected});
  return {sample: {write_stringify: now() - start}};
}

async function warmUp() {
  const value = await warmUpRead();
  expected = value.modifiedMs;
  data = value.data;
  await writeInvoke();
  await writeStringify();
  return {bytes: data.length};
}

runRounds(warmUp, [readInvoke, readParse, writeInvoke, writeStringify]);
"""


def run_window(options, work):
    folder = os.path.join(work, "window")
    bench_window.make_workspace(folder)
    answer = bench_window.read_answer_text(options.app, folder)
    result = bench_window.run_in_window(options, folder, "files benchmark", SCRIPT, answer)
    samples, medians = result["samples"], result["medians"]
    print(f"\nwindow: one 25 MiB file through invoke ({result['bytes']:,} bytes; the read answer's "
          f"text {len(answer) / 1e6:.1f} MB), {options.rounds} rounds after one warm-up, "
          "interleaved (median / min / max, ms)")
    for label, key in (("read: invoke → value", "read_invoke"),
                       ("JSON.parse of the read answer's text", "read_parse"),
                       ("write: invoke → value (box answered at once, 4 fsyncs)", "write_invoke"),
                       ("JSON.stringify of the write call's arguments", "write_stringify")):
        print(f"  {label:58}{cell(samples[key])}")
    for label, name, ours, reference in (
            ("ratio read invoke / JSON.parse", "read", "read_invoke", "read_parse"),
            ("ratio write invoke / JSON.stringify", "write", "write_invoke", "write_stringify")):
        ratio = medians[ours] / medians[reference]
        print(f"  {label:58}{bench_window.verdict(ratio, bench_window.AIMS[name])}")
    print("  the write's fsyncs (.vorn-backups made by the warm-up): "
          f"{'; '.join(WRITE_FSYNCS[1:])}")
    shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", choices=("list", "native", "window"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("-n", "--rounds", type=int, default=5)
    parser.add_argument("--port", type=int, default=3188)
    parser.add_argument("--timeout", type=float, default=900,
                        help="seconds for the window part's page run")
    parser.add_argument("--tmp", default=tempfile.gettempdir())
    options = parser.parse_args()
    options.bench = os.path.join(options.build, "bench", "files", "bench_files")
    options.app = os.path.join(options.build, "bench", "common", "bench_window_app")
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
