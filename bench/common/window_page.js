// What the pages of the window benchmarks share (bench_window.py puts it in each page, after
// `const BENCH = {rounds, relativePath}`): reports to the page server, the spreadsheet read
// through the window's invoke and its reference, and the rounds.
"use strict";
const now = () => performance.now();
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const state = (text) => { document.getElementById("state").textContent = text; };

function report(name, value) {
  return fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                           body: JSON.stringify({name, value})});
}

// read_local_spreadsheet through the page interface, until the page has the value.
async function readInvoke() {
  const start = now();
  const value = await window.__VORN__.core.invoke("read_local_spreadsheet",
                                                  {relativePath: BENCH.relativePath});
  return {sample: {read_invoke: now() - start}, value};
}

// JSON.parse alone of the read answer's text, fetched from the page server first
// (response.text() of that fetch is timed too, for reference).
async function readParse() {
  const response = await fetch("/answer.json", {cache: "no-store"});
  const start = now();
  const text = await response.text();
  const read = now();
  const value = JSON.parse(text);
  return {sample: {read_parse: now() - read, fetch_text: read - start}, value};
}

// Both routes must give the same value, or the comparison means nothing.
function sameRead(a, b) {
  if (Object.keys(a).join() !== Object.keys(b).join() || a.relativePath !== b.relativePath ||
      a.modifiedMs !== b.modifiedMs || !Array.isArray(a.data) || !Array.isArray(b.data) ||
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

// The read through invoke and its reference, compared: the warm-up of both. Gives the value.
async function warmUpRead() {
  const invoked = (await readInvoke()).value;
  const parsed = (await readParse()).value;
  if (!sameRead(invoked, parsed)) {
    throw new Error("the invoke value differs from JSON.parse of the read answer's text");
  }
  return invoked;
}

function median(values) {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Runs `warmUp` once, then BENCH.rounds rounds of `steps` in turn, so that the machine's load
// falls on all of them alike. A step gives {sample: {name: ms}, details}. Reports "round" after
// each round, then "result" ({samples, medians} and what warmUp and the steps gave as details)
// or "error".
async function runRounds(warmUp, steps) {
  try {
    if (!window.__VORN__) {
      throw new Error("window.__VORN__ is missing");
    }
    state("warm-up");
    const details = (await warmUp()) || {};
    await pause(500);
    const samples = {};
    for (let round = 1; round <= BENCH.rounds; round++) {
      for (const step of steps) {
        state(`round ${round}: ${step.name}`);
        const result = await step();
        Object.assign(details, result.details);
        for (const [name, ms] of Object.entries(result.sample)) {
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
    await report("result", {...details, samples, medians});
  } catch (error) {
    await report("error", `${error}\n${error && error.stack}`);
  }
  state("done");
}
