// Compiled twice: with LAVRATO_AUDIO_DISPATCH=1 for the main program (the
// plain product and an AVX2/FMA copy chosen at run time), with 0 for the
// CPU-only programs (the plain product alone). The file itself is compiled
// for plain x86-64 either way; only the one function below asks for more.
#include "dot_taps.hpp"

#include <cstring>

#if LAVRATO_AUDIO_DISPATCH
#include <immintrin.h>

#include "platform/cpu.hpp"
#endif

namespace lav::audio::kernels {

namespace {

typedef float f32x4 __attribute__((vector_size(16)));

inline f32x4 load4(const float* p) {
  f32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float plain(const float* x, const float* c) noexcept {
  f32x4 acc0 = {0, 0, 0, 0}, acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (std::size_t m = 0; m < kDotTaps; m += 16) {
    acc0 += load4(x + m) * load4(c + m);
    acc1 += load4(x + m + 4) * load4(c + m + 4);
    acc2 += load4(x + m + 8) * load4(c + m + 8);
    acc3 += load4(x + m + 12) * load4(c + m + 12);
  }
  const f32x4 s = (acc0 + acc1) + (acc2 + acc3);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

#if LAVRATO_AUDIO_DISPATCH
// Eight lanes, four accumulators, fused multiply-add: the same sum in
// another order, so it agrees with the plain product within float rounding.
__attribute__((target("avx2,fma"))) float avx2_fma(const float* x, const float* c) noexcept {
  __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (std::size_t m = 0; m < kDotTaps; m += 32) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + m), _mm256_loadu_ps(c + m), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + m + 8), _mm256_loadu_ps(c + m + 8), acc1);
    acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + m + 16), _mm256_loadu_ps(c + m + 16), acc2);
    acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + m + 24), _mm256_loadu_ps(c + m + 24), acc3);
  }
  const __m256 s8 = _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
  const __m128 s4 = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
  const __m128 s2 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
  const __m128 s1 = _mm_add_ss(s2, _mm_shuffle_ps(s2, s2, 1));
  return _mm_cvtss_f32(s1);
}

using DotFn = float (*)(const float*, const float*) noexcept;

DotFn chosen() noexcept {
  // Asked once; the processor does not change under us.
  static const DotFn fn = [] {
    const platform::CpuFeatures cpu = platform::cpu_features();
    return cpu.avx2 && cpu.fma ? &avx2_fma : &plain;
  }();
  return fn;
}
#endif

}  // namespace

float dot_taps_plain(const float* x, const float* c) noexcept { return plain(x, c); }

#if LAVRATO_AUDIO_DISPATCH
float dot_taps(const float* x, const float* c) noexcept { return chosen()(x, c); }
bool dot_taps_dispatched() noexcept { return chosen() != &plain; }
#else
float dot_taps(const float* x, const float* c) noexcept { return plain(x, c); }
bool dot_taps_dispatched() noexcept { return false; }
#endif

}  // namespace lav::audio::kernels
