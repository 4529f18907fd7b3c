#include "platform/cpu.hpp"

#include <gtest/gtest.h>

#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace lav::platform {
namespace {

// The compiler's own runtime check reads the same CPUID bits and the same
// saved-state register.
TEST(Cpu, FeaturesAgreeWithTheCompilersRuntimeCheck) {
  const CpuFeatures f = cpu_features();
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  EXPECT_EQ(f.avx, __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(f.fma, __builtin_cpu_supports("fma") != 0);
#if defined(__clang__)
  // clang's check does not know "f16c": the CPUID bit, usable only with the
  // AVX registers, as gcc's check takes it.
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool f16c = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0 && __builtin_cpu_supports("avx") != 0;
  EXPECT_EQ(f.f16c, f16c);
#else
  EXPECT_EQ(f.f16c, __builtin_cpu_supports("f16c") != 0);
#endif
#endif
  // Each of the others needs the AVX registers.
  if (!f.avx) {
    EXPECT_EQ(f, CpuFeatures{});
  }
}

}  // namespace
}  // namespace lav::platform
