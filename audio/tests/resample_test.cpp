/*
 * Checks the conversion to 16 kHz and the mix to mono on signals made in memory. Sine tones give
 * known levels and frequencies, while seeded noise compares the one-shot call with pushing the
 * same input in pieces. Counts and split results are compared exactly; only the filter's gain is
 * given a tolerance, in decibels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "audio/steps.hpp"

namespace lav::audio {
namespace {

std::vector<float> tone(double freq, unsigned rate, std::size_t n, double amp = 0.5) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate));
  return s;
}

// Sums in double so that long inputs do not lose small squares. The span must not be empty, as the
// mean would be 0 / 0.
double rms(std::span<const float> s) {
  double sum = 0;
  for (float v : s) sum += double(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(Resample, OutputCountsFollowTheBlockRules) {
  struct Case {
    std::uint32_t rate;
    std::size_t in;
    std::size_t out;
  };
  // Blocks hold 1024 input samples, and only the rest after the last full block is rounded. At
  // 44.1 kHz, 2048 × 160 / 441 = 743.04, so outputs 0 to 743 lie inside the input, which makes
  // 744.
  const Case cases[] = {
      {48000, 1000, 333},   // one zero-padded block, cut to round(1000 / 3)
      {48000, 1, 0},        // round(1/3) = 0: an empty success
      {44100, 2048, 744},   // two full blocks: every output whose position lies before sample 2048
      {48000, 3072, 1024},  // three full blocks
      {8000, 1500, 3000},   // one full block (2048 back) and a rest of 476 -> 952
      {22050, 1025, 745},  // ceil(1024 × 160 / 220.5) = 744, then round(1 × q) = 1
  };
  for (const auto& c : cases) {
    auto r = resample_to_16k(tone(440, c.rate, c.in), c.rate);
    ASSERT_TRUE(r.ok()) << c.rate;
    EXPECT_EQ(r->size(), c.out) << c.rate << " Hz, " << c.in << " samples";
  }
}

TEST(Resample, SplittingTheInputDoesNotChangeTheOutput) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  for (std::uint32_t rate : {44100u, 48000u, 11025u, 44056u}) {  // 44056: phases formed per output
    // The lengths run from 50091 to 50278, between 48 and 49 blocks of 1024, so each rate also
    // ends in a partial block.
    std::vector<float> in(50000 + rate % 977);
    for (auto& v : in) v = noise(rng);
    auto whole = resample_to_16k(in, rate);
    ASSERT_TRUE(whole.ok());
    auto r = Resampler16k::create(rate);
    ASSERT_TRUE(r.ok());
    // Pieces may be empty, shorter than a block or span almost three, so samples have to be
    // carried over from one push to the next.
    std::uniform_int_distribution<std::size_t> len(0, 3000);
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t n = std::min(len(rng), in.size() - at);
      r->push(std::span<const float>(in).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(std::move(*r).finish(), *whole) << rate;
  }
}

TEST(Resample, PassBandKeepsItsLevelAndAliasesAreStopped) {
  struct Case {
    std::uint32_t rate;
    double freq;
    double min_db, max_db;
  };
  const Case cases[] = {
      {48000, 1000, -0.05, 0.05},
      {44100, 1000, -0.05, 0.05},
      {8000, 1000, -0.05, 0.05},
      {48000, 10000, -400, -60},  // above the 8 kHz output Nyquist
      {44100, 12000, -400, -60},
  };
  for (const auto& c : cases) {
    const auto in = tone(c.freq, c.rate, c.rate);  // one second
    auto out = resample_to_16k(in, c.rate);
    ASSERT_TRUE(out.ok());
    // Leave out the filter's start-up and the zero-padded end.
    const std::span<const float> mid(out->data() + 2000, out->size() - 4000);
    // Level relative to the input: 0 dB means unchanged, and -60 dB means a thousandth of the
    // amplitude.
    const double db = 20 * std::log10(rms(mid) / rms(in));
    EXPECT_GE(db, c.min_db) << c.rate << " Hz in, tone " << c.freq;
    EXPECT_LE(db, c.max_db) << c.rate << " Hz in, tone " << c.freq;
  }
}

TEST(Resample, ZeroRateFailsToSetUp) {
  auto r = resample_to_16k(std::vector<float>(10, 0.0f), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AudioErrorKind::Resample);
}

TEST(Downmix, MeanOfCompleteFrames) {
  const std::vector<float> in = {1.0f, 0.0f, 0.5f, 0.25f, 0.75f};  // last value: incomplete frame
  // (1 + 0) / 2 = 0.5 and (0.5 + 0.25) / 2 = 0.375 are exact in float; the lone 0.75 is dropped,
  // not averaged with a zero.
  EXPECT_EQ(downmix_to_mono(in, 2), (std::vector<float>{0.5f, 0.375f}));
  EXPECT_EQ(downmix_to_mono(in, 1), in);
  EXPECT_EQ(downmix_to_mono(std::vector<float>{0.3f, 0.6f, 0.9f}, 3), (std::vector<float>{(0.3f + 0.6f + 0.9f) / 3}));
}

}  // namespace
}  // namespace lav::audio
