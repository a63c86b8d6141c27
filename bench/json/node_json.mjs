// Node's JSON.stringify / JSON.parse on the same 25 MiB payload as bench_json (same generator).
// Usage: node node_json.mjs stringify|parse  -> one JSON line: {"name", "ms", "peak_MB"}.
// peak_MB is the process's peak resident memory, its input included.
import { performance } from 'node:perf_hooks';

const PAYLOAD_BYTES = 26214400;
const ROUNDS = 3;

function makePayload() {
  const bytes = new Uint8Array(PAYLOAD_BYTES);
  let state = 1;
  for (let i = 0; i < PAYLOAD_BYTES; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

// The text as our writer spells it, built without a JavaScript array of numbers.
function makeText(bytes) {
  const out = Buffer.allocUnsafe(bytes.length * 4 + 2);
  let n = 0;
  out[n++] = 0x5b;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (i) out[n++] = 0x2c;
    if (b >= 100) out[n++] = 0x30 + ((b / 100) | 0);
    if (b >= 10) out[n++] = 0x30 + (((b / 10) | 0) % 10);
    out[n++] = 0x30 + (b % 10);
  }
  out[n++] = 0x5d;
  return out.toString('latin1', 0, n);
}

function best(run) {
  let min = Infinity;
  for (let r = 0; r < ROUNDS; r++) {
    const start = performance.now();
    run();
    min = Math.min(min, performance.now() - start);
  }
  return min;
}

const mode = process.argv[2];
const bytes = makePayload();
let ms;
if (mode === 'stringify') {
  const array = Array.from(bytes);
  let text = '';
  ms = best(() => { text = JSON.stringify(array); });
  if (text !== makeText(bytes)) throw new Error('stringify gave another text');
} else if (mode === 'parse') {
  const text = makeText(bytes);
  let array = null;
  ms = best(() => { array = JSON.parse(text); });
  if (array.length !== PAYLOAD_BYTES || array[7] !== bytes[7]) throw new Error('parse gave other bytes');
} else {
  throw new Error('usage: node node_json.mjs stringify|parse');
}
const peak = process.resourceUsage().maxRSS / 1024;
console.log(JSON.stringify({ name: `node JSON.${mode}`, ms, peak_MB: peak }));
