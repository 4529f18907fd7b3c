#pragma once
// The resampler's inner loop: one output sample as the dot product of 256
// input samples and 256 taps. The main program carries a copy for AVX2 and
// FMA beside the plain one and takes it when the processor has both; the
// CPU-only programs carry the plain one alone (cmake/Variants.cmake), so no
// AVX instruction is in them at all.
#include <cstddef>

namespace lav::audio::kernels {

inline constexpr std::size_t kDotTaps = 256;

// The product in use: the AVX2/FMA copy where it is built in and the
// processor runs it, else the plain one.
float dot_taps(const float* x, const float* c) noexcept;

// Always the plain x86-64 product (the tests compare the two).
float dot_taps_plain(const float* x, const float* c) noexcept;

// True when dot_taps runs the AVX2/FMA copy.
bool dot_taps_dispatched() noexcept;

}  // namespace lav::audio::kernels
