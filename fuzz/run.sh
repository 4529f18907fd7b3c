#!/usr/bin/env bash
# Runs every fuzz target of the preset "fuzz" for a fixed number of inputs,
# starting from the seeds fuzz/make_seeds.sh writes, several targets at once.
# A crash, a leak, an undefined behaviour, an input slower than the timeout or
# a process larger than the memory limit fails the run; the input that did it
# is kept in build/fuzz/crashes/<target>/.
#   bash fuzz/run.sh [runs per target]
# Without a count, audio decoding (the slowest by far) runs 4000 inputs and
# every other target 20000.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$here/build/fuzz"
runs="${1:-}"
jobs="${LAVRATO_FUZZ_JOBS:-8}"
targets=(json whatsapp telegram meta discord zip audio media_scheme project)

bash "$here/fuzz/make_seeds.sh" "$build/seeds" >/dev/null
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}"
rm -rf "$build/corpus" "$build/crashes" "$build/fuzz-logs"
mkdir -p "$build/fuzz-logs"

run_one() {
  local t=$1 corpus="$build/corpus/$1" crashes="$build/crashes/$1" n=$runs
  if [ -z "$n" ]; then
    if [ "$t" = audio ]; then n=4000; else n=20000; fi
  fi
  mkdir -p "$corpus" "$crashes"
  # The private temporary folder of each target lies under this one.
  local tmp
  tmp=$(mktemp -d)
  if TMPDIR="$tmp" "$build/fuzz/fuzz_$t" -runs="$n" -seed=1 -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$build/seeds/$t" > "$build/fuzz-logs/$t.log" 2>&1; then
    echo "fuzz $t: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$') runs)"
    rm -rf "$tmp"
  else
    rm -rf "$tmp"
    echo "fuzz $t: FAILED, log $build/fuzz-logs/$t.log" >&2
    grep -E 'ERROR|SUMMARY|runtime error|expectation failed|Test unit written' "$build/fuzz-logs/$t.log" | head -20 >&2
    return 1
  fi
}

pids=()
names=()
failed=0
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
done
exit $failed
