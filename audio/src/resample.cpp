// Windowed-sinc resampling to 16000 Hz in fixed input blocks of 1024 samples.
//
// Output sample k stands at input position k * r / 16000 (r the source rate),
// delayed by half the filter: it is computed from the 256 input samples that
// end at that position's integer part, so it is given back with the block
// holding that input sample. The delay is not compensated and nothing is
// flushed at the end. Positions are kept as exact fractions, so no rounding
// drift builds up over long files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <numbers>

#include "audio/steps.hpp"
#include "dot_taps.hpp"

namespace lav::audio {
namespace {

constexpr std::size_t kTaps = Resampler16k::kSincLen;
constexpr std::size_t kRows = Resampler16k::kOversampling + 1;
// Above this many distinct positions between two input samples the
// interpolated taps are formed per output instead of kept.
constexpr std::uint64_t kMaxCachedPhases = 4096;

// Squared Blackman-Harris window over u in [0, 1].
double window(double u) {
  const double a = 2.0 * std::numbers::pi * u;
  const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
  return w * w;
}

// Row j holds the taps for a position j/256 of the way past an input sample:
// tap m weighs the input sample 127 - m + j/256 samples before the
// (delayed) output position. The window spans the whole table, [-128, 128].
std::vector<float> make_table(double cutoff) {
  std::vector<float> table(kRows * kTaps);
  const double half = static_cast<double>(kTaps) / 2.0;
  for (std::size_t j = 0; j < kRows; ++j) {
    const double f = static_cast<double>(j) / static_cast<double>(Resampler16k::kOversampling);
    std::vector<double> row(kTaps);
    double sum = 0.0;
    for (std::size_t m = 0; m < kTaps; ++m) {
      const double x = (half - 1.0) - static_cast<double>(m) + f;
      const double arg = std::numbers::pi * cutoff * x;
      const double sinc = x == 0.0 ? 1.0 : std::sin(arg) / arg;
      row[m] = cutoff * sinc * window((x + half) / static_cast<double>(kTaps));
      sum += row[m];
    }
    for (std::size_t m = 0; m < kTaps; ++m) table[j * kTaps + m] = static_cast<float>(row[m] / sum);
  }
  return table;
}

// Interpolates taps between the two sub-positions around phase / den.
void interpolate_taps(const std::vector<float>& table, std::uint64_t phase, std::uint64_t den, float* out) {
  const double sub = static_cast<double>(phase) * static_cast<double>(Resampler16k::kOversampling) /
                     static_cast<double>(den);
  const std::size_t i = std::min(static_cast<std::size_t>(sub), Resampler16k::kOversampling - 1);
  const float t = static_cast<float>(sub - static_cast<double>(i));
  const float* a = table.data() + i * kTaps;
  const float* b = a + kTaps;
  for (std::size_t m = 0; m < kTaps; ++m) out[m] = a[m] + t * (b[m] - a[m]);
}

static_assert(kTaps == kernels::kDotTaps);

}  // namespace

Result<Resampler16k, std::string> Resampler16k::create(std::uint32_t source_rate, std::uint64_t expected_input) {
  if (source_rate == 0) return fail(std::string("taxa de origem nula"));
  if (source_rate < kMinSourceRate)
    return fail("taxa de origem de " + std::to_string(source_rate) + " Hz abaixo do mínimo de " +
                std::to_string(kMinSourceRate) + " Hz");
  const double ratio = static_cast<double>(kTargetRate) / static_cast<double>(source_rate);
  if (!std::isfinite(ratio) || ratio <= 0.0) return fail(std::string("razão de conversão inválida"));
  Resampler16k r;
  r.ratio_ = ratio;
  const std::uint64_t g = std::gcd<std::uint64_t, std::uint64_t>(source_rate, kTargetRate);
  const std::uint64_t num = source_rate / g;
  r.den_ = kTargetRate / g;
  r.step_int_ = num / r.den_;
  r.step_frac_ = num % r.den_;
  r.table_ = make_table(kCutoff * std::min(1.0, ratio));
  if (r.den_ <= kMaxCachedPhases) {
    r.phase_cache_.resize(r.den_ * kTaps);
    for (std::uint64_t p = 0; p < r.den_; ++p) interpolate_taps(r.table_, p, r.den_, r.phase_cache_.data() + p * kTaps);
  } else {
    r.scratch_.resize(kTaps);
  }
  r.history_.assign(kTaps - 1 + kBlock, 0.0f);
  const double expected = std::floor(static_cast<double>(expected_input) * ratio);
  const double room = std::min(expected, static_cast<double>(kMaxReservedSamples)) + static_cast<double>(kBlock);
  r.out_.reserve(static_cast<std::size_t>(room));
  return r;
}

const float* Resampler16k::coefficients(std::uint64_t phase) {
  if (!phase_cache_.empty()) return phase_cache_.data() + phase * kTaps;
  interpolate_taps(table_, phase, den_, scratch_.data());
  return scratch_.data();
}

void Resampler16k::run_block(const float* block, std::size_t keep) {
  (void)block;  // the block lies in history_ after the kept samples
  const std::uint64_t start = blocks_done_ * kBlock;
  const std::uint64_t end = start + kBlock;
  std::size_t produced = 0;
  while (next_int_ < end) {
    if (produced < keep) out_.push_back(kernels::dot_taps(history_.data() + (next_int_ - start), coefficients(next_frac_)));
    ++produced;
    next_int_ += step_int_;
    next_frac_ += step_frac_;
    if (next_frac_ >= den_) {
      next_frac_ -= den_;
      ++next_int_;
    }
  }
  ++blocks_done_;
  std::copy(history_.end() - static_cast<std::ptrdiff_t>(kTaps - 1), history_.end(), history_.begin());
}

void Resampler16k::push(std::span<const float> samples) {
  input_count_ += samples.size();
  while (!samples.empty()) {
    const std::size_t n = std::min(kBlock - pending_, samples.size());
    std::copy_n(samples.data(), n, history_.data() + (kTaps - 1) + pending_);
    pending_ += n;
    samples = samples.subspan(n);
    if (pending_ == kBlock) {
      run_block(history_.data() + (kTaps - 1), SIZE_MAX);
      pending_ = 0;
    }
  }
}

std::vector<float> Resampler16k::finish() && {
  if (pending_ > 0) {
    std::fill(history_.begin() + static_cast<std::ptrdiff_t>(kTaps - 1 + pending_), history_.end(), 0.0f);
    const double wanted = std::llround(static_cast<double>(pending_) * ratio_);
    run_block(history_.data() + (kTaps - 1), static_cast<std::size_t>(wanted));
    pending_ = 0;
  }
  return std::move(out_);
}

Result<std::vector<float>, AudioError> resample_to_16k(std::span<const float> samples, std::uint32_t source_rate) {
  auto r = Resampler16k::create(source_rate, samples.size());
  if (!r) return fail(AudioError{AudioErrorKind::Resample, r.error()});
  r->push(samples);
  return std::move(*r).finish();
}

}  // namespace lav::audio
