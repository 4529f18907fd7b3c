// Processor features through CPUID and the OS's saved register state; the
// usable processors through the scheduler's affinity mask.
#include "platform/cpu.hpp"

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <thread>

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

unsigned usable_cpus() noexcept {
  // The mask is grown until it holds every processor the kernel knows of
  // (machines with more than CPU_SETSIZE processors exist).
  for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<unsigned>(count) : 1u;
    if (errno != EINVAL) break;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1u;
}

}  // namespace lav::platform
