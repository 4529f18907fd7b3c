#include "platform/cpu.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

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

// The count follows the affinity mask, not the machine: narrowed to one and
// to two of the allowed processors, and back.
TEST(Cpu, UsableCpusFollowTheAffinityMask) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int count = CPU_COUNT(&allowed);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(count));
  EXPECT_LE(usable_cpus(), std::thread::hardware_concurrency());

  std::vector<int> ids;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) ids.push_back(c);
  for (const std::size_t take : {std::size_t{1}, std::size_t{2}}) {
    if (ids.size() < take) continue;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t k = 0; k < take; ++k) CPU_SET(ids[ids.size() - 1 - k], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(usable_cpus(), take);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(count));
}

}  // namespace
}  // namespace lav::platform
