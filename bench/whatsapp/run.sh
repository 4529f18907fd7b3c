#!/usr/bin/env bash
# Builds the benchmark, generates the chat text (default about 100 MB), and
# holds our reader against the npm package whatsapp-chat-parser (attachment
# parsing on), installed at bench time into build/<dir>/whatsapp-node (never
# committed): pairs.py checks that both read the same messages, then runs
# interleaved rounds pinned to the CPUs given (default 0-3) and reports each
# round's ratio and the median with its range.
# Usage: bench/whatsapp/run.sh [BUILD_DIR] [MB] [ROUNDS] [CPUS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
mb=${2:-100}
rounds=${3:-9}
cpus=${4:-0-3}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target whatsapp_gen whatsapp_bench -j4

work="$build/whatsapp-bench"
mkdir -p "$work"
chat="$work/chat-${mb}MB.txt"
[ -f "$chat" ] || "$build/bench/whatsapp/whatsapp_gen" "$chat" "$mb"

node_dir="$build/whatsapp-node"
if [ ! -d "$node_dir/node_modules/whatsapp-chat-parser" ]; then
  mkdir -p "$node_dir"
  (cd "$node_dir" && npm init -y >/dev/null && npm install --no-audit --no-fund whatsapp-chat-parser >/dev/null)
fi

# Where the one-thread time goes: the pass over the lines and building the
# result alone.
taskset -c "${cpus%%[-,]*}" "$build/bench/whatsapp/whatsapp_bench" "$chat" --single --stages
/usr/bin/python3 "$here/pairs.py" "$build/bench/whatsapp/whatsapp_bench" "$node_dir/node_modules" "$chat" \
  --rounds "$rounds" --cpus "$cpus"
