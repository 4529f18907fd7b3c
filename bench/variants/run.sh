#!/usr/bin/env bash
# Runs the speech library of the three programs over the same audio, and the
# main program on the software Vulkan device, in one go, and prints each
# median with its ratio to the main program on the CPU as soon as it has it.
# Mesa's software device computes on the CPU through a rasteriser and is far
# slower than a real GPU: VULKAN_MINUTES (default 1) keeps its run short.
#   bash bench/variants/run.sh [BUILD_DIR] [MINUTES] [ROUNDS] [VULKAN_MINUTES]
set -euo pipefail
build="${1:-build/release}"
minutes="${2:-3}"
rounds="${3:-3}"
vulkan_minutes="${4:-1}"
bin="$build/bench/variants"
base_d="" base_t=""
row() {
  local name="$1" mins="$2"; shift 2
  local d t k
  read -r _ d _ t _ k < <("$@")
  # Per minute of audio, so that runs of different lengths compare.
  d=$(echo "$d / $mins" | bc -l); t=$(echo "$t / $mins" | bc -l)
  if [ -z "$base_d" ]; then base_d=$d; base_t=$t; fi
  printf '%-12s %14.3f %8.2f %18.3f %8.2f  %s\n' "$name" "$d" "$(echo "$d / $base_d" | bc -l)" \
    "$t" "$(echo "$t / $base_t" | bc -l)" "$k"
}
printf 'seconds per minute of 44.1 kHz audio (medians of %s rounds), synthetic model\n' "$rounds"
printf '%-12s %14s %8s %18s %8s  %s\n' program decode_s/min ratio transcribe_s/min ratio resampler
row main-cpu "$minutes" "$bin/variants_bench" "$minutes" "$rounds"
row compat-avx "$minutes" "$bin/variants_bench_compat-avx" "$minutes" "$rounds"
row compat-sse "$minutes" "$bin/variants_bench_compat-sse" "$minutes" "$rounds"
row main-vulkan "$vulkan_minutes" env GGML_VK_VISIBLE_DEVICES=0 "$bin/variants_bench" "$vulkan_minutes" 1 gpu
