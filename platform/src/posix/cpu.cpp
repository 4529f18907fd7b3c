// Processor features through CPUID and the OS's saved register state.
#include "platform/cpu.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include <cstdint>
#endif

namespace lav::platform {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// XCR0: which register states the OS saves. Read by the instruction itself so
// that our code needs no XSAVE code-generation flag.
std::uint64_t read_xcr0() noexcept {
  std::uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

}  // namespace

CpuFeatures cpu_features() noexcept {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
  // XSAVE and OSXSAVE: the processor can save extended state and the OS has
  // switched it on, so XGETBV may be executed.
  const bool osxsave = (ecx & bit_XSAVE) != 0 && (ecx & bit_OSXSAVE) != 0;
  // Both the SSE (bit 1) and the AVX (bit 2) halves of the registers.
  const bool avx_state = osxsave && (read_xcr0() & 0x6) == 0x6;
  if (!avx_state) return f;
  f.avx = (ecx & bit_AVX) != 0;
  f.fma = f.avx && (ecx & bit_FMA) != 0;
  f.f16c = f.avx && (ecx & bit_F16C) != 0;
  unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
  if (__get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) != 0) f.avx2 = f.avx && (ebx7 & bit_AVX2) != 0;
  return f;
}

#else

CpuFeatures cpu_features() noexcept { return {}; }

#endif

}  // namespace lav::platform
