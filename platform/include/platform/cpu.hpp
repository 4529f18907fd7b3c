#pragma once
// The processor's vector features, each counted only when the operating
// system also saves the AVX registers on a task switch; and how many
// processors this process may run on.
namespace lav::platform {

struct CpuFeatures {
  bool avx = false;
  bool avx2 = false;
  bool fma = false;
  bool f16c = false;
  bool operator==(const CpuFeatures&) const = default;
};

// The features of the processor we run on (all false on a processor that is
// not x86).
CpuFeatures cpu_features() noexcept;

// The number of processors the process may be scheduled on (its CPU
// affinity, as narrowed by taskset or a container), at least 1. Worker
// counts come from this, not from the number of processors in the machine.
unsigned usable_cpus() noexcept;

}  // namespace lav::platform
