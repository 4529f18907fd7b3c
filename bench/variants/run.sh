#!/usr/bin/env bash
# Runs the speech library of the three programs over the same audio, and the
# main program on the software Vulkan device, in one go, and prints each
# median with its ratio to the main program on the CPU.
#   bash bench/variants/run.sh [BUILD_DIR] [MINUTES] [ROUNDS]
set -euo pipefail
build="${1:-build/release}"
minutes="${2:-3}"
rounds="${3:-3}"
bin="$build/bench/variants"
declare -A decode transcribe dot
run() {
  local name="$1"; shift
  read -r _ d _ t _ k < <("$@")
  decode[$name]=$d; transcribe[$name]=$t; dot[$name]=$k
}
run main-cpu "$bin/variants_bench" "$minutes" "$rounds"
run compat-avx "$bin/variants_bench_compat-avx" "$minutes" "$rounds"
run compat-sse "$bin/variants_bench_compat-sse" "$minutes" "$rounds"
run main-vulkan env GGML_VK_VISIBLE_DEVICES=0 "$bin/variants_bench" "$minutes" "$rounds" gpu
printf '%s min of 44.1 kHz audio, %s rounds, synthetic model, medians\n' "$minutes" "$rounds"
printf '%-12s %10s %8s %12s %8s  %s\n' program decode_s ratio transcribe_s ratio resampler
for name in main-cpu compat-avx compat-sse main-vulkan; do
  printf '%-12s %10.3f %8.2f %12.3f %8.2f  %s\n' "$name" "${decode[$name]}" \
    "$(echo "${decode[$name]} / ${decode[main-cpu]}" | bc -l)" "${transcribe[$name]}" \
    "$(echo "${transcribe[$name]} / ${transcribe[main-cpu]}" | bc -l)" "${dot[$name]}"
done
