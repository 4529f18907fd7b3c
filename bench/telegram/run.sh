#!/usr/bin/env bash
# Builds the benchmark, generates a result.json (default about 200 MB) and
# parses it. Usage: bench/telegram/run.sh [BUILD_DIR] [MB]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
mb=${2:-200}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target telegram_gen telegram_bench -j6

work="$build/telegram-bench"
mkdir -p "$work"
json="$work/result-${mb}MB.json"
[ -f "$json" ] || "$build/bench/telegram/telegram_gen" "$json" "$mb"
"$build/bench/telegram/telegram_bench" "$json"
"$build/bench/telegram/telegram_bench" "$json" --json-only
