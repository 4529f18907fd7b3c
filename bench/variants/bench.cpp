// variants_bench [MINUTES] [ROUNDS] [gpu]
// One program of the three (this source is linked as each of them): writes
// MINUTES (default 3) of 44.1 kHz audio and the synthetic model, then times
// ROUNDS (default 3) decodes and transcriptions of it through the engine,
// on the GPU when "gpu" is given (the main program's Vulkan or CUDA device).
// Prints one line: the medians in seconds. bench/variants/run.sh runs all
// four cases in one go and gives the ratios. The synthetic model recognises
// nothing; the figures measure the speech library's processor code and our
// resampler.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/decode.hpp"
#include "audio/steps.hpp"
#include "dot_taps.hpp"
#include "engine/engine.hpp"
#include "platform/environment.hpp"
#include "synth_model.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A 44.1 kHz mono WAV of speech-like tones, so that the resampler runs.
void write_wav(const fs::path& path, std::size_t n) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<std::uint32_t>(n * 2);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
  f.write("data", 4);
  u32(data);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    const double v = 0.3 * std::sin(2 * M_PI * 220.0 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t)) +
                     0.1 * std::sin(2 * M_PI * 1870.0 * t);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bool gpu = argc > 3 && std::strcmp(argv[3], "gpu") == 0;
  auto tmp = lav::platform::system_temp_dir();
  if (!tmp) return 1;
  const fs::path dir = *tmp / ("lavrato_variants_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const fs::path model = dir / "model.bin", wav = dir / "audio.wav";
  std::string why;
  if (!lav::synth::write_synthetic_model(model, {}, &why)) {
    std::fprintf(stderr, "model: %s\n", why.c_str());
    return 1;
  }
  write_wav(wav, static_cast<std::size_t>(minutes * 60 * 44100));

  auto seconds_since = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  auto ctx = lav::engine::load_model(model, gpu);
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().message().c_str());
    return 1;
  }
  const lav::engine::TranscribeOptions opts{"pt", lav::engine::Effort::balanced};
  // The resampler alone over the same minutes, from memory.
  std::vector<float> raw(static_cast<std::size_t>(minutes * 60 * 44100));
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 44100.0));
  std::vector<double> t_decode, t_media, t_resample;
  for (int r = 0; r < rounds; ++r) {
    auto t_r = Clock::now();
    auto resampled = lav::audio::resample_to_16k(raw, 44100);
    t_resample.push_back(seconds_since(t_r));
    if (!resampled) return 1;
    auto t0 = Clock::now();
    auto decoded = lav::audio::decode_to_16k_mono(wav);
    t_decode.push_back(seconds_since(t0));
    if (!decoded) return 1;
    t0 = Clock::now();
    auto m = lav::engine::transcribe_media_file(*ctx, wav, opts, [](std::int32_t) {});
    t_media.push_back(seconds_since(t0));
    if (!m) {
      std::fprintf(stderr, "%s\n", m.error().message().c_str());
      return 1;
    }
  }
  fs::remove_all(dir);
  std::printf("decode %.3f transcribe %.3f resample %.3f dot %s\n", median(t_decode), median(t_media),
              median(t_resample), lav::audio::kernels::dot_taps_dispatched() ? "avx2-fma" : "plain");
  return 0;
}
