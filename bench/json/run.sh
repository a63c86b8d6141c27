#!/usr/bin/env bash
# The byte-array codec against nlohmann::json, Node's JSON and the memcpy floor on one 25 MiB
# payload (26,214,400 bytes, ~93 MB of text). Each case runs in a process of its own, so its
# peak memory is its own; prints one table.
# Usage: bench/json/run.sh [build-folder]   (default build/dev; bench_json is built if missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/dev}
bench="$build/bench/json/bench_json"
if [ ! -x "$bench" ]; then
  cmake --build "$build" --target bench_json
fi
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

cases=(Memcpy MemcpyFreshMemory
       EncodeOurs EncodeOursFreshMemory EncodeOursAvx2 EncodeOursPortable EncodeNlohmann
       DecodeOurs DecodeOursFreshMemory DecodeOursAvx2 DecodeOursSse2 DecodeOursPortable
       DecodeOursCareful DecodeNlohmann
       ArgumentsWriteBody)
# Other work on the machine only ever slows a run down: each case is repeated and the table
# shows its fastest run (nlohmann's cases, at a second or more per run, once).
for name in "${cases[@]}"; do
  echo "running $name" >&2
  repetitions=5
  [[ $name == *Nlohmann ]] && repetitions=1
  "$bench" --benchmark_filter="^BM_${name}(/|\$)" --benchmark_repetitions=$repetitions \
    --benchmark_format=json >"$results/$name.json" 2>/dev/null
done
for mode in stringify parse; do
  echo "running node JSON.$mode" >&2
  node bench/json/node_json.mjs "$mode" >"$results/node_$mode.json"
done

python3 - "$results" <<'PY'
import json, pathlib, sys
folder = pathlib.Path(sys.argv[1])
rows = {}
notes_extra = {}
for path in sorted(folder.glob("*.json")):
    if path.name.startswith("node_"):
        data = json.loads(path.read_text())
        rows[data["name"]] = (data["ms"], data["peak_MB"])
        continue
    for b in json.loads(path.read_text())["benchmarks"]:
        name = b["name"].split("/")[0].removeprefix("BM_")
        if b.get("run_type") == "aggregate":
            continue
        if b.get("error_occurred"):
            rows[name] = None
            notes_extra[name] = b.get("error_message", "skipped")
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        ms, peak = b["real_time"] * scale, b.get("peak_MB", 0.0)
        if rows.get(name):
            ms, peak = min(ms, rows[name][0]), max(peak, rows[name][1])
        rows[name] = (ms, peak)
        if b.get("label"):
            notes_extra[name] = "path " + b["label"]
floor = rows["Memcpy"][0]
reference = {"Encode": rows["EncodeNlohmann"][0], "Decode": rows["DecodeNlohmann"][0]}
notes = {
    "Memcpy": "copy of the text into warm memory (the floor)",
    "MemcpyFreshMemory": "the same into freshly allocated memory",
    "EncodeOurs": "write_byte_array into a reused string",
    "EncodeOursFreshMemory": "write_byte_array into a new string",
    "EncodeOursAvx2": "AVX2 encoder (CPUs without AVX-512)",
    "EncodeOursPortable": "plain C++ encoder (CPUs without AVX2)",
    "EncodeNlohmann": "nlohmann::json(bytes).dump(), warm heap",
    "DecodeOurs": "scan_byte_array into a reused vector",
    "DecodeOursFreshMemory": "scan_byte_array into a new vector",
    "DecodeOursAvx2": "AVX2 windows (CPUs without AVX-512)",
    "DecodeOursSse2": "SSE2 windows (any x86-64 CPU)",
    "DecodeOursPortable": "plain C++ 64-byte windows (other CPUs)",
    "DecodeOursCareful": "element by element only",
    "DecodeNlohmann": "json::parse(text).get<std::vector<uint8_t>>(), warm heap",
    "ArgumentsWriteBody": "ArgumentObject::parse + bytes on a write body",
    "node JSON.stringify": "Array of 26,214,400 numbers",
    "node JSON.parse": "the text into an Array",
}
order = ["Memcpy", "MemcpyFreshMemory", "EncodeOurs", "EncodeOursFreshMemory", "EncodeOursAvx2",
         "EncodeOursPortable", "EncodeNlohmann", "node JSON.stringify", "DecodeOurs", "DecodeOursFreshMemory",
         "DecodeOursAvx2", "DecodeOursSse2", "DecodeOursPortable", "DecodeOursCareful",
         "DecodeNlohmann", "node JSON.parse", "ArgumentsWriteBody"]
print(f"{'case':<24}{'time ms':>10}{'x memcpy':>10}{'vs nlohmann':>13}{'peak MB':>10}  what")
for name in order:
    extra = f" ({notes_extra[name]})" if name in notes_extra else ""
    if rows[name] is None:
        print(f"{name:<24}{'-':>10}{'-':>10}{'-':>13}{'-':>10}  {notes[name]}{extra}")
        continue
    ms, peak = rows[name]
    kind = "Encode" if name.startswith("Encode") or "stringify" in name else "Decode"
    versus = "" if name.startswith("Memcpy") else f"{reference[kind] / ms:.1f}x"
    print(f"{name:<24}{ms:>10.1f}{ms / floor:>10.1f}{versus:>13}{peak:>10.0f}  {notes[name]}{extra}")
print("time ms: the fastest of 5 runs (nlohmann: of 1).")
print("vs nlohmann: how many times faster than nlohmann::json at the same task.")
print("peak MB: the process's peak resident memory during the case, its input included"
      " (payload 26 MB, text 94 MB).")
PY
