#!/usr/bin/env python3
"""Bridge benchmark: a 25 MiB answer through the real window's bridge against JSON.parse.

One window of bench_bridge_app loads this script's page on http://localhost:PORT/ under an Xvfb
of our own. The page times, in interleaved rounds after one warm-up of each:
  invoke  window.__VORN__.core.invoke("read_local_spreadsheet", ...) until the page has the value;
  parse   JSON.parse alone of the same answer text, fetched from this script's server first
          (response.text() of that fetch is timed too, for reference).
With --breakdown the page also calls the bridge's address directly and reads the body raw (as
it travels: the text, or its packed form), and reads the HTTP text as bytes and decodes it, to
show where the time goes.
After the warm-up the page checks that both routes gave the same value, element by element. It
reports its samples and medians to the server; this script prints the table.

usage: run.py [--app BIN] [-n ROUNDS] [--mib MIB] [--port PORT] [--breakdown] [--timeout SECONDS]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402  (the end-to-end harness: Xvfb, processes, sandboxes)
sys.path.insert(0, os.path.join(ROOT, "bench", "common"))
import page_server  # noqa: E402
AIM = 2.0

PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>bridge benchmark</title></head>
<body><p id="state">bridge benchmark</p>
<script>
"use strict";
const ROUNDS = __ROUNDS__;
const BREAKDOWN = __BREAKDOWN__;
const ARGS = {relativePath: "a.xlsx"};
const BRIDGE_CALL = "vorn-ipc://localhost/json/read_local_spreadsheet?size=" +
                    JSON.stringify(ARGS).length;
const now = () => performance.now();
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const state = (text) => { document.getElementById("state").textContent = text; };

function report(name, value) {
  return fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                           body: JSON.stringify({name, value})});
}

async function viaInvoke() {
  const start = now();
  const value = await window.__VORN__.core.invoke("read_local_spreadsheet", ARGS);
  return {sample: {invoke: now() - start}, value};
}

async function viaFetchAndParse() {
  const response = await fetch("/answer.json", {cache: "no-store"});
  const start = now();
  const text = await response.text();
  const read = now();
  const value = JSON.parse(text);
  return {sample: {parse: now() - read, fetch_text: read - start}, value};
}

function bridgeRequest() {
  return fetch(BRIDGE_CALL, {method: "POST", body: JSON.stringify(ARGS), cache: "no-store",
                             credentials: "omit"});
}

// The bridge's body as it travels (the answer's text, or its packed form), read raw.
async function bridgeBody() {
  const start = now();
  const response = await bridgeRequest();
  const headers = now();
  const buffer = await response.arrayBuffer();
  return {sample: {bridge_headers: headers - start, bridge_body: now() - headers},
          body: {bytes: buffer.byteLength, type: response.headers.get("Content-Type")}};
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

// Both routes must give the same value, or the comparison means nothing.
function sameAnswer(a, b) {
  if (a.relativePath !== b.relativePath || a.modifiedMs !== b.modifiedMs ||
      Object.keys(a).join() !== Object.keys(b).join() || !Array.isArray(a.data) ||
      !Array.isArray(b.data) || a.data.length !== b.data.length) {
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
  if (!window.__VORN__) {
    throw new Error("window.__VORN__ is missing");
  }
  const steps = [viaInvoke, viaFetchAndParse];
  if (BREAKDOWN) {
    steps.push(bridgeBody, fetchAndDecode);
  }
  state("warm-up");
  const invoked = (await viaInvoke()).value;
  const parsed = (await viaFetchAndParse()).value;
  const bytes = invoked && invoked.data ? invoked.data.length : -1;
  if (!sameAnswer(invoked, parsed)) {
    throw new Error("the invoke value differs from JSON.parse of the answer text");
  }
  await pause(500);
  const samples = {};
  let body = null;
  for (let round = 1; round <= ROUNDS; round++) {
    for (const step of steps) {
      state(`round ${round}: ${step.name}`);
      const result = await step();
      const sample = result.sample;
      body = result.body || body;
      for (const [name, ms] of Object.entries(sample)) {
        (samples[name] = samples[name] || []).push(ms);
      }
      await pause(300);  // lets the collector take the previous value
    }
    await report("round", round);
  }
  const medians = {};
  for (const [name, values] of Object.entries(samples)) {
    medians[name] = median(values);
  }
  return {bytes, samples, medians, body};
}

run().then((result) => report("result", result),
           (error) => report("error", `${error}\n${error && error.stack}`))
     .then(() => state("done"));
</script></body></html>
"""


def cell(values):
    return "{:8.0f} /{:6.0f} /{:6.0f}".format(statistics.median(values), min(values), max(values))


def print_table(result, rounds, answer_size):
    samples, medians = result["samples"], result["medians"]
    print(f"\nbridge: one {answer_size / 1e6:.1f} MB answer ({result['bytes']:,} numbers), "
          f"{rounds} rounds after one warm-up, interleaved (median / min / max, ms)")
    body = result.get("body")
    body_label = (f"bridge body: arrayBuffer(), {body['bytes'] / 1e6:.1f} MB "
                  f"{body['type'] or '(no type)'}" if body else "")
    rows = [("invoke → value", "invoke"),
            ("JSON.parse of the same text", "parse"),
            ("HTTP text: response.text() (ref.)", "fetch_text"),
            ("HTTP text: arrayBuffer()", "fetch_buffer"),
            ("HTTP text: TextDecoder.decode", "fetch_decode"),
            ("bridge direct: fetch → headers", "bridge_headers"),
            (body_label, "bridge_body")]
    for label, key in rows:
        if key in samples:
            print(f"  {label:62}{cell(samples[key])}")
    ratio = medians["invoke"] / medians["parse"]
    verdict = "met" if ratio <= AIM else "missed"
    print(f"  {'ratio invoke / parse (medians)':62}{ratio:8.2f}   aim ≤ {AIM:.1f}: {verdict}")
    return ratio


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=os.path.join(ROOT, "build", "dev", "bench",
                                                      "bridge", "bench_bridge_app"))
    parser.add_argument("-n", "--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=25, help="answer size: MiB of bytes")
    parser.add_argument("--port", type=int, default=3187)
    parser.add_argument("--breakdown", action="store_true")
    parser.add_argument("--timeout", type=float, default=900,
                        help="seconds for the whole page run")
    options = parser.parse_args()
    if not os.access(options.app, os.X_OK):
        parser.error(f"{options.app} is not an executable; build it first")
    if not 1 <= options.rounds <= 50:
        parser.error("rounds: 1 to 50")

    sandbox = harness.Sandbox()
    xvfb = app = server = None
    try:
        answer_path = os.path.join(sandbox.root, "answer.json")
        subprocess.run([options.app, "--mib", str(options.mib), "--write-answer", answer_path],
                       check=True, timeout=120)
        with open(answer_path, "rb") as f:
            answer = f.read()
        page = (PAGE.replace("__ROUNDS__", str(options.rounds))
                .replace("__BREAKDOWN__", "true" if options.breakdown else "false").encode())

        server = page_server.PageServer(options.port, page, answer)
        reports = server.reports

        xvfb = harness.Xvfb()
        env = sandbox.env()
        env.update(xvfb.env())
        log_path = os.path.join(sandbox.root, "app.log")
        with open(log_path, "wb") as log:
            app = harness.spawn([options.app, "--mib", str(options.mib), "--port", str(options.port)],
                                env=env, stdout=log, stderr=log)

        deadline = time.monotonic() + options.timeout
        seen = 0
        found = None
        while found is None and time.monotonic() < deadline:
            found = reports.wait_any(("result", "error"), 5)
            rounds_done = reports.count("round")
            if rounds_done != seen:
                seen = rounds_done
                print(f"round {seen}/{options.rounds} done", file=sys.stderr)
            if found is None and app.poll() is not None:
                break
        if found is None:
            with open(log_path, errors="replace") as f:
                tail = f.read()[-2000:]
            status = app.poll()
            raise SystemExit(f"no result from the page (app exit status {status}):\n{tail}")
        name, value = found
        if name == "error":
            raise SystemExit(f"the page failed: {value}")
        print_table(value, options.rounds, len(answer))
    finally:
        if app is not None:
            harness.stop_process(app)
        if xvfb is not None:
            xvfb.stop()
        if server is not None:
            server.stop()
        sandbox.remove()


if __name__ == "__main__":
    main()
