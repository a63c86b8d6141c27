#!/usr/bin/env bash
# Every test: the development build (unit, integration, end-to-end), the same under
# ASan+UBSan (all but the end-to-end tests), then each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
# First, so that a misformatted file fails in seconds rather than after the builds.
tools/check_format.sh
jobs=$(nproc)
fuzz_seconds=${VORN_FUZZ_SECONDS:-20}

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --test-dir build/dev --output-on-failure -j "$jobs" --timeout 300 | tee -a "$summary"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600 -LE e2e | tee -a "$summary"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
shopt -s nullglob
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  mkdir "$work/corpus" "$work/tmp"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work/corpus"/
  echo "fuzzing $name for ${fuzz_seconds}s"
  # A target's own files (a folder it works in) go to its scratch folder, removed afterwards.
  TMPDIR="$work/tmp" "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
    "$work/corpus" 2>&1 | tail -n 3
  rm -rf "$work"
done
# Both CTest runs passed (pipefail stops on a failure); one closing line for the whole run.
total=0
for count in $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$summary"); do
  total=$((total + count))
done
echo "all test stages passed"
echo "tests: ${total} passed, 0 failed"
