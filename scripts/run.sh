#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Run again with
# nothing changed, it starts the window without any build step: the build
# is configured only the first time (ninja configures again by itself when a
# CMakeLists.txt changes).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
if [ ! -f build/release/build.ninja ]; then cmake --preset release; fi
cmake --build --preset release --target lavrato lavrato-compat-avx lavrato-compat-sse
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the Lavrato window cannot open." >&2
  echo "run: start it from a desktop session (or under Xvfb: xvfb-run bash scripts/run.sh)." >&2
  exit 1
fi
exec ./build/release/shell/Lavrato "$@"
