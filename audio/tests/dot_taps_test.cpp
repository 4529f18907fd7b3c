// The resampler's dot product: the AVX2/FMA copy the main program takes on a
// modern processor gives the plain product's value within float rounding,
// on the taps and signals the resampler really sees.
#include "dot_taps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/cpu.hpp"

namespace lav::audio {
namespace {

using kernels::kDotTaps;

// The error bound of a 256-term float sum in any order: n * eps * sum |x c|.
double bound(const std::vector<float>& x, const std::vector<float>& c) {
  double abs_sum = 0;
  for (std::size_t i = 0; i < kDotTaps; ++i) abs_sum += std::fabs(static_cast<double>(x[i]) * c[i]);
  return static_cast<double>(kDotTaps) * 0x1p-24 * abs_sum + 1e-30;
}

double exact(const std::vector<float>& x, const std::vector<float>& c) {
  double s = 0;
  for (std::size_t i = 0; i < kDotTaps; ++i) s += static_cast<double>(x[i]) * c[i];
  return s;
}

TEST(DotTaps, DispatchFollowsTheProcessor) {
  const platform::CpuFeatures cpu = platform::cpu_features();
  // The tests are linked as the main program, which carries the copy.
  EXPECT_EQ(kernels::dot_taps_dispatched(), cpu.avx2 && cpu.fma);
}

TEST(DotTaps, DispatchedAgreesWithPlainWithinRounding) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // A windowed sinc like the resampler's and some hostile shapes.
  std::vector<float> sinc(kDotTaps);
  for (std::size_t m = 0; m < kDotTaps; ++m) {
    const double x = 127.3 - static_cast<double>(m);
    sinc[m] = static_cast<float>(std::sin(3.14159265 * 0.9 * x) / (3.14159265 * x) *
                                 std::pow(std::sin(3.14159265 * static_cast<double>(m) / kDotTaps), 2));
  }
  struct Case {
    const char* what;
    std::vector<float> x, c;
  };
  std::vector<Case> cases;
  {
    Case k{"noise through the sinc", std::vector<float>(kDotTaps), sinc};
    for (float& v : k.x) v = unit(rng);
    cases.push_back(k);
  }
  {
    Case k{"full-scale square wave", std::vector<float>(kDotTaps), sinc};
    for (std::size_t i = 0; i < kDotTaps; ++i) k.x[i] = (i / 8) % 2 ? 1.0f : -1.0f;
    cases.push_back(k);
  }
  {
    Case k{"silence", std::vector<float>(kDotTaps, 0.0f), sinc};
    cases.push_back(k);
  }
  {
    Case k{"cancelling large terms", std::vector<float>(kDotTaps), std::vector<float>(kDotTaps)};
    for (std::size_t i = 0; i < kDotTaps; ++i) {
      k.x[i] = (i % 2 ? -1.0f : 1.0f) * (1e6f + static_cast<float>(i));
      k.c[i] = 1.0f + unit(rng) * 1e-3f;
    }
    cases.push_back(k);
  }
  {
    Case k{"tiny values", std::vector<float>(kDotTaps), sinc};
    for (float& v : k.x) v = unit(rng) * 1e-30f;
    cases.push_back(k);
  }
  for (const Case& k : cases) {
    const double want = exact(k.x, k.c);
    const double tol = bound(k.x, k.c);
    const float plain = kernels::dot_taps_plain(k.x.data(), k.c.data());
    const float used = kernels::dot_taps(k.x.data(), k.c.data());
    EXPECT_NEAR(plain, want, tol) << k.what;
    EXPECT_NEAR(used, want, tol) << k.what;
    EXPECT_NEAR(used, plain, 2 * tol) << k.what;
  }
}

}  // namespace
}  // namespace lav::audio
