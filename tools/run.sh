#!/usr/bin/env bash
# Starts the development page on http://localhost:3000 and the program on it.
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the program runs until its window is closed.
# Without one it runs under an Xvfb of its own, saves a screenshot of the window to
# build/screenshot.png, prints that path and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${VORN_BIN:-build/dev/src/vorn-ai-desktop}
screenshot=$root/build/screenshot.png

if [ ! -x "$bin" ]; then
  echo "run.sh: $bin is missing; build it first: cmake --preset dev && cmake --build --preset dev --target vorn-ai-desktop" >&2
  exit 1
fi

work=$(mktemp -d)
server_pid="" program_pid="" xvfb_pid=""
cleanup() {
  # Each was started by setsid, so its pid is its process group.
  for pid in $program_pid $xvfb_pid $server_pid; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in $program_pid $xvfb_pid $server_pid; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_answers() { (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; }

# waits up to $1 tenths of a second for the command that follows to succeed
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

if port_answers; then
  echo "run.sh: port 3000 already has a server; the window shows its page" >&2
else
  setsid python3 tools/devpage/serve.py 2>"$work/devpage.log" &
  server_pid=$!
  if ! wait_for 100 port_answers || ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$work/devpage.log" >&2
    echo "run.sh: the development page server did not start" >&2
    exit 1
  fi
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$bin" || status=$?
  exit "$status"
fi

# No display: an Xvfb of our own on the first free display number.
display=""
for n in $(seq 90 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  setsid Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if wait_for 100 test -e "/tmp/.X11-unix/X$n" && kill -0 "$xvfb_pid" 2>/dev/null; then
    display=":$n"
    break
  fi
  kill -KILL -- "-$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
if [ -z "$display" ]; then
  echo "run.sh: no Xvfb display could be started" >&2
  exit 1
fi
export DISPLAY=$display

setsid "$bin" >"$work/program.log" 2>&1 &
program_pid=$!

wid=$(timeout 60 xdotool search --sync --all --onlyvisible --pid "$program_pid" \
  --name '^Vorn AI Desktop$' 2>/dev/null | head -1) || true
if [ -z "$wid" ]; then
  cat "$work/program.log" >&2
  echo "run.sh: no 'Vorn AI Desktop' window appeared" >&2
  exit 1
fi
page_loaded() { grep -q 'GET /devpage.js' "$work/devpage.log"; }
if [ -n "$server_pid" ] && ! wait_for 300 page_loaded; then
  echo "run.sh: the window never asked for the development page" >&2
fi
sleep 2 # lets the page render and show its first answers

mkdir -p "$(dirname "$screenshot")"
import -window "$wid" "$screenshot"
echo "$screenshot"
