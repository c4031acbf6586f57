#!/usr/bin/env bash
# UI kit benchmark: how long from starting a process to the first frame of the main
# window, and the CPU an open window uses while idle. Runs on SDL under a private Xvfb
# (a free display picked by the server itself) and on the headless renderer. Not a test:
# it asserts nothing.
#
#   bench/ui-window.sh                   # build dir: build-bench (configured if needed)
#   VANTREL_BUILD_DIR=build RUNS=30 IDLE_SECONDS=20 bench/ui-window.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${VANTREL_BUILD_DIR:-$repo/build-bench}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
runs=${RUNS:-20}
idle=${IDLE_SECONDS:-10}

echo "== building the driver in $build_dir"
cmake -S "$repo" -B "$build_dir" -G Ninja > /dev/null
cmake --build "$build_dir" --target ui_window_bench -j2 > /dev/null
driver=$build_dir/bench/ui/ui_window_bench

prefix=$(mktemp -d "${TMPDIR:-/tmp}/ui-bench-XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
export VANTREL_PREFIX=$prefix

if command -v Xvfb > /dev/null; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 10 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
  echo "== SDL renderer on Xvfb :$display"
  DISPLAY=:$display VANTREL_UI=sdl "$driver" first-frame "$runs"
  DISPLAY=:$display VANTREL_UI=sdl "$driver" idle "$idle"
fi
echo "== headless renderer"
VANTREL_UI=headless "$driver" first-frame "$runs"
VANTREL_UI=headless "$driver" idle "$idle"
