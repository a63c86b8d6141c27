#!/usr/bin/env bash
# The folder watcher on a burst of 10,000 new files in 100 new sub-folders, beside
# `inotifywait -r -m` (Debian's inotify-tools) on the same burst; five trials, one table.
# Usage: bench/watcher/run.sh [build-folder] [more bench_watcher arguments]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/dev}
shift || true
bench="$build/bench/watcher/bench_watcher"
if [ ! -x "$bench" ]; then
  cmake --build "$build" --target bench_watcher
fi
command -v inotifywait >/dev/null || { echo "inotifywait is missing: make deps" >&2; exit 1; }
"$bench" --folders 100 --files-per-folder 100 --trials 5 "$@"
