#!/usr/bin/env bash
# Builds the benchmark, generates the chat text (default about 100 MB), and
# parses it with our reader and with the npm package whatsapp-chat-parser,
# installed at bench time into build/<dir>/whatsapp-node (never committed).
# Usage: bench/whatsapp/run.sh [BUILD_DIR] [MB]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
mb=${2:-100}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target whatsapp_gen whatsapp_bench -j6

work="$build/whatsapp-bench"
mkdir -p "$work"
chat="$work/chat-${mb}MB.txt"
[ -f "$chat" ] || "$build/bench/whatsapp/whatsapp_gen" "$chat" "$mb"

node_dir="$build/whatsapp-node"
if [ ! -d "$node_dir/node_modules/whatsapp-chat-parser" ]; then
  mkdir -p "$node_dir"
  (cd "$node_dir" && npm init -y >/dev/null && npm install --no-audit --no-fund whatsapp-chat-parser >/dev/null)
fi

"$build/bench/whatsapp/whatsapp_bench" "$chat"
"$build/bench/whatsapp/whatsapp_bench" "$chat" --single
node --max-old-space-size=16384 "$here/node_bench.mjs" "$node_dir/node_modules" "$chat"
