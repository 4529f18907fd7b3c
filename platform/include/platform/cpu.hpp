#pragma once
// The processor's vector features, each counted only when the operating
// system also saves the AVX registers on a task switch.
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

}  // namespace lav::platform
