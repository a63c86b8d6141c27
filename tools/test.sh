#!/usr/bin/env bash
# Every test: the development build (unit, integration, end-to-end), the release build, the
# same tests under ASan+UBSan (all but the end-to-end ones), then each fuzz target for a short
# while (VORN_FUZZ_SECONDS, 20 by default). Each CTest stage and the whole run end with a line of
# passed, failed and skipped tests. In CI (CI=true) a skipped test fails the run: CI has
# everything each test needs (root, Xvfb, the conformance data beside the project, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
# First, so that a misformatted file fails in seconds rather than after the builds.
tools/check_format.sh
jobs=$(nproc)
fuzz_seconds=${VORN_FUZZ_SECONDS:-20}
in_ci=false
[ "${CI:-}" = true ] && in_ci=true

results=$PWD/build/test-results # one JUnit file per CTest stage
rm -rf "$results"
mkdir -p "$results"
stage_lines=()
total_passed=0 total_failed=0 total_skipped=0

# Prints every stage's line and the total; ends the run with `status`.
finish() {
  local status=$1
  printf '%s\n' "${stage_lines[@]}"
  echo "tests: ${total_passed} passed, ${total_failed} failed, ${total_skipped} skipped"
  exit "$status"
}

# ctest_stage NAME CTEST-ARGUMENTS...: runs the tests, then counts them from CTest's JUnit file.
# A failure ends the run, and so does a skip in CI.
ctest_stage() {
  local name=$1
  shift
  local junit=$results/$name.xml status=0
  ctest --output-on-failure --no-tests=error --output-junit "$junit" "$@" || status=$?
  if [ ! -f "$junit" ]; then
    stage_lines+=("$name: CTest ended with status $status and wrote no results")
    finish 1
  fi
  local counts passed failed skipped
  counts=$(python3 tools/ctest_results.py "$junit")
  read -r passed failed skipped <<<"$(head -n 1 <<<"$counts")"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  stage_lines+=("$name: ${passed} passed, ${failed} failed, ${skipped} skipped")
  tail -n +2 <<<"$counts" | sed "s/^/$name: /"
  echo "${stage_lines[-1]}"
  if [ "$failed" -gt 0 ] || [ "$status" -ne 0 ]; then
    finish 1
  fi
  if [ "$skipped" -gt 0 ] && $in_ci; then
    stage_lines+=("$name: in CI every test must run; ${skipped} skipped")
    finish 1
  fi
}

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
# The release configuration, warnings as errors (its optimiser sees more than the others).
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
stage_lines+=("release: built, no warning")
ctest_stage dev --test-dir build/dev -j "$jobs" --timeout 300

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest_stage asan --test-dir build/asan -j "$jobs" --timeout 600 -LE e2e

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
# What a target finds (crash-*, leak-*, timeout-*, oom-* inputs) is written here.
artifacts=$PWD/build/fuzz/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
fuzzed=0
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
  status=0
  TMPDIR="$work/tmp" "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
    -artifact_prefix="$artifacts/$name-" "$work/corpus" >"$work/log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$work/log"
    rm -rf "$work"
    stage_lines+=("fuzz: $name failed (status $status); its input is in ${artifacts#"$PWD"/}/")
    finish 1
  fi
  tail -n 3 "$work/log"
  rm -rf "$work"
  fuzzed=$((fuzzed + 1))
done
if [ "$fuzzed" -eq 0 ]; then
  stage_lines+=("fuzz: no target was built")
  finish 1
fi
stage_lines+=("fuzz: ${fuzzed} targets, ${fuzz_seconds}s each, no failure")
finish 0
