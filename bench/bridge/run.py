#!/usr/bin/env python3
"""Bridge benchmark: a 25 MiB spreadsheet read through the real window's invoke against JSON.parse.

bench_window_app (the program's shell and dispatcher) opens one window on this script's page on
http://localhost:PORT/ under an Xvfb of our own, with a workspace folder holding one file of
random bytes. The page times, in interleaved rounds after one warm-up of each:
  invoke  window.__VORN__.core.invoke("read_local_spreadsheet", ...) until the page has the
          value: the command reads the file and its answer crosses the bridge;
  parse   JSON.parse alone of that read's answer text (the whole JSON text of the command's
          answer, written by the same program), fetched from this script's server first
          (response.text() of that fetch is timed too, for reference).
With --breakdown the page also calls the bridge's address directly and reads the body raw (as
it travels: the text, or its packed form), and reads the HTTP text as bytes and decodes it, to
show where the time goes.
After the warm-up the page checks that both routes gave the same value, element by element.

usage: run.py [--app BIN] [-n ROUNDS] [--mib MIB] [--port PORT] [--breakdown] [--timeout SECONDS]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "common"))
import bench_window  # noqa: E402

SCRIPT = r"""
const ARGS = {relativePath: BENCH.relativePath};
const BRIDGE_CALL = "vorn-ipc://localhost/json/read_local_spreadsheet?size=" +
                    JSON.stringify(ARGS).length;

// The bridge's body as it travels (the answer's text, or its packed form), read raw.
async function bridgeBody() {
  const start = now();
  const response = await fetch(BRIDGE_CALL, {method: "POST", body: JSON.stringify(ARGS),
                                             cache: "no-store", credentials: "omit"});
  const headers = now();
  const buffer = await response.arrayBuffer();
  return {sample: {bridge_headers: headers - start, bridge_body: now() - headers},
          details: {body: {bytes: buffer.byteLength, type: response.headers.get("Content-Type")}}};
}

// The answer's text over HTTP, read as bytes and decoded.
async function fetchAndDecode() {
  const response = await fetch("/answer.json", {cache: "no-store"});
  const start = now();
  const buffer = await response.arrayBuffer();
  const read = now();
  new TextDecoder().decode(buffer);
  return {sample: {fetch_buffer: read - start, fetch_decode: now() - read}};
}

runRounds(async () => ({numbers: (await warmUpRead()).data.length}),
          BENCH.breakdown ? [readInvoke, readParse, bridgeBody, fetchAndDecode]
                          : [readInvoke, readParse]);
"""


def cell(values):
    return "{:8.0f} /{:6.0f} /{:6.0f}".format(statistics.median(values), min(values), max(values))


def print_table(result, rounds, answer_size):
    samples, medians = result["samples"], result["medians"]
    print(f"\nbridge: read_local_spreadsheet of one {result['numbers']:,}-byte file, its answer "
          f"text {answer_size / 1e6:.1f} MB, {rounds} rounds after one warm-up, interleaved "
          "(median / min / max, ms)")
    body = result.get("body")
    body_label = (f"bridge body: arrayBuffer(), {body['bytes'] / 1e6:.1f} MB "
                  f"{body['type'] or '(no type)'}" if body else "")
    rows = [("invoke → value (the read and the bridge)", "read_invoke"),
            ("JSON.parse of the read answer's text", "read_parse"),
            ("HTTP text: response.text() (ref.)", "fetch_text"),
            ("HTTP text: arrayBuffer()", "fetch_buffer"),
            ("HTTP text: TextDecoder.decode", "fetch_decode"),
            ("bridge direct: fetch → headers (the read included)", "bridge_headers"),
            (body_label, "bridge_body")]
    for label, key in rows:
        if key in samples:
            print(f"  {label:62}{cell(samples[key])}")
    ratio = medians["read_invoke"] / medians["read_parse"]
    print(f"  {'ratio invoke / parse (medians)':61}"
          f"{bench_window.verdict(ratio, bench_window.AIMS['read'])}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=bench_window.APP)
    parser.add_argument("-n", "--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=25, help="the file's size in MiB, 1 to 25")
    parser.add_argument("--port", type=int, default=3187)
    parser.add_argument("--breakdown", action="store_true")
    parser.add_argument("--timeout", type=float, default=900,
                        help="seconds for the whole page run")
    parser.add_argument("--tmp", default=tempfile.gettempdir(),
                        help="where the workspace folder is made")
    options = parser.parse_args()
    if not os.access(options.app, os.X_OK):
        parser.error(f"{options.app} is not an executable; build it first")
    if not 1 <= options.rounds <= 50:
        parser.error("rounds: 1 to 50")
    if not 1 <= options.mib <= bench_window.FILE_BYTES >> 20:
        parser.error("mib: 1 to 25 (the largest file the read takes)")

    work = tempfile.mkdtemp(prefix="vorn-bridge-bench-", dir=options.tmp)
    try:
        folder = os.path.join(work, "workspace")
        bench_window.make_workspace(folder, options.mib << 20)
        answer = bench_window.read_answer_text(options.app, folder)
        result = bench_window.run_in_window(options, folder, "bridge benchmark", SCRIPT, answer,
                                            breakdown=options.breakdown)
        print_table(result, options.rounds, len(answer))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
