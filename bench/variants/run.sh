#!/usr/bin/env bash
# Runs the speech library of the three programs over the same audio, and the
# main program on the software Vulkan device, in one go: ROUNDS rounds, each
# running every program once in turn (so that a busy machine weighs on all
# alike), then each program's median per minute of audio with its ratio to
# the main program on the CPU. Mesa's software device computes on the CPU
# through a rasteriser and is far slower than a real GPU: VULKAN_MINUTES
# (default 0.5) keeps its runs short.
#   bash bench/variants/run.sh [BUILD_DIR] [MINUTES] [ROUNDS] [VULKAN_MINUTES]
set -euo pipefail
build="${1:-build/release}"
minutes="${2:-2}"
rounds="${3:-5}"
vulkan_minutes="${4:-0.5}"
bin="$build/bench/variants"
names=(main-cpu compat-avx compat-sse main-vulkan)
declare -A decode transcribe resample kernel
one() {
  local name="$1" mins="$2"; shift 2
  local d t s k
  read -r _ d _ t _ s _ k < <("$@")
  resample[$name]+="$(echo "$s / $mins" | bc -l) "
  decode[$name]+="$(echo "$d / $mins" | bc -l) "
  transcribe[$name]+="$(echo "$t / $mins" | bc -l) "
  kernel[$name]=$k
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for ((r = 1; r <= rounds; r++)); do
  one main-cpu "$minutes" "$bin/variants_bench" "$minutes" 1
  one compat-avx "$minutes" "$bin/variants_bench_compat-avx" "$minutes" 1
  one compat-sse "$minutes" "$bin/variants_bench_compat-sse" "$minutes" 1
  one main-vulkan "$vulkan_minutes" env GGML_VK_VISIBLE_DEVICES=0 "$bin/variants_bench" "$vulkan_minutes" 1 gpu
done
printf 'seconds per minute of 44.1 kHz audio, medians of %s interleaved rounds, synthetic model\n' "$rounds"
printf '%-12s %14s %8s %16s %8s %18s %8s  %s\n' program resample_s/min ratio decode_s/min ratio transcribe_s/min ratio dot
base_s=$(echo "${resample[main-cpu]}" | median)
base_d=$(echo "${decode[main-cpu]}" | median)
base_t=$(echo "${transcribe[main-cpu]}" | median)
for name in "${names[@]}"; do
  s=$(echo "${resample[$name]}" | median)
  d=$(echo "${decode[$name]}" | median)
  t=$(echo "${transcribe[$name]}" | median)
  printf '%-12s %14.3f %8.2f %16.3f %8.2f %18.3f %8.2f  %s\n' "$name" "$s" "$(echo "$s / $base_s" | bc -l)" \
    "$d" "$(echo "$d / $base_d" | bc -l)" \
    "$t" "$(echo "$t / $base_t" | bc -l)" "${kernel[$name]}"
done
