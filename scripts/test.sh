#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release
ctest --preset release
# The same tests under the address and undefined-behaviour sanitizers (clang),
# then every fuzz target for a fixed number of inputs.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
bash fuzz/run.sh
