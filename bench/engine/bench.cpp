// engine_bench [MINUTES] [ROUNDS]
// Transcribes MINUTES (default 3) of audio with a synthetic model ROUNDS
// (default 5) times in three ways, interleaved, and prints the median wall
// time of each:
//   media    transcribe_media_file (decoding the WAV file included)
//   samples  transcribe_samples on the decoded samples
//   direct   whisper.cpp's C interface with the same parameters
// The synthetic model recognises nothing; the figures measure our layer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <whisper.h>

#include "audio/decode.hpp"
#include "engine/engine.hpp"
#include "synth_model.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Writes n samples of a 220 Hz tone as 16-bit mono WAV at 16 kHz. The lambdas copy integers as
// they lie in memory, so the little-endian fields of the format come out right only on a
// little-endian machine.
void write_wav(const fs::path& path, size_t n) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(n * 2);
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  f.write("data", 4);
  u32(data);
  for (size_t i = 0; i < n; ++i) {
    const double v = 0.3 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 16000.0);
    // The value goes through int16_t first so that negative samples keep their two's complement
    // bits: -9830 is stored as 0xD99A.
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))));
  }
}

void silent(ggml_log_level, const char*, void*) {}
// Gives the direct run a callback that does nothing, matching the empty ones handed to the engine
// calls.
void no_progress(whisper_context*, whisper_state*, int, void*) {}

// The same run as the engine's, without our layer.
size_t direct_run(whisper_context* ctx, const std::vector<float>& s, int threads) {
  // A fresh state for each run, so its setup is part of the measured time.
  whisper_state* state = whisper_init_state(ctx);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  // The comparison holds only while these settings equal those the engine uses for its balanced
  // effort; change them together.
  p.beam_search.beam_size = 3;
  p.beam_search.patience = 0.0f;
  p.n_threads = threads;
  p.translate = p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
  p.language = "pt";
  p.progress_callback = &no_progress;
  const int rc = whisper_full_with_state(ctx, state, p, s.data(), static_cast<int>(s.size()));
  size_t n = 0;
  if (rc == 0) {
    const int segs = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segs; ++i) {
      // Text and both times are fetched although only non-empty texts are counted, so that reading
      // out the result is measured too.
      n += std::string(whisper_full_get_segment_text_from_state(state, i)).empty() ? 0 : 1;
      (void)whisper_full_get_segment_t0_from_state(state, i);
      (void)whisper_full_get_segment_t1_from_state(state, i);
    }
  }
  // The state belongs to this function and is freed after success and failure alike; -7 is the one
  // result after which it must be left alone.
  if (rc != -7) whisper_free_state(state);
  return n;
}

// Takes a copy, so the caller's order is kept. An even count gives the upper middle value, 3 for
// 1, 2, 3, 4; an empty vector is not allowed, so at least one round must be run.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // The process number keeps two benchmarks running at once out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("lavrato_engine_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path model = dir / "model.bin", wav = dir / "audio.wav";
  std::string why;
  if (!lav::synth::write_synthetic_model(model, {}, &why)) {
    std::fprintf(stderr, "model: %s\n", why.c_str());
    return 1;
  }
  // The default 3 minutes make 3 × 60 × 16000 = 2,880,000 samples.
  write_wav(wav, static_cast<size_t>(minutes * 60 * 16000));

  auto ctx = lav::engine::load_model(model, false);
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().message().c_str());
    return 1;
  }
  // whisper.cpp keeps one log callback for the whole process, so this is not limited to the
  // context created next.
  whisper_log_set(&silent, nullptr);
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  // Loaded without a state because direct_run makes its own; the engine has its separate context
  // from the same model file.
  whisper_context* raw = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
  auto decoded = lav::audio::decode_to_16k_mono(wav);
  if (!raw || !decoded) return 1;
  // A reference, not a copy: both sample-based ways read the same buffer, so decoded must live
  // until the last round.
  const std::vector<float>& samples = *decoded;
  const int threads = lav::engine::worker_thread_count();
  const lav::engine::TranscribeOptions opts{"pt", lav::engine::Effort::balanced};

  auto seconds_since = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  std::vector<double> t_media, t_samples, t_direct, t_decode;
  size_t segs_media = 0, segs_samples = 0, segs_direct = 0;
  // The three ways take turns in a rotating order, so that a busy machine
  // does not always fall on the same one.
  auto run_media = [&] {
    const auto t0 = Clock::now();
    auto m = lav::engine::transcribe_media_file(*ctx, wav, opts, [](int32_t) {});
    t_media.push_back(seconds_since(t0));
    // A failed run still adds its time and shows up as 0 segments. The count printed at the end is
    // that of the last round.
    segs_media = m ? m->segments.size() : 0;
  };
  auto run_samples = [&] {
    const auto t0 = Clock::now();
    auto s = lav::engine::transcribe_samples(*ctx, samples, opts, threads, [](int32_t) {}, nullptr);
    t_samples.push_back(seconds_since(t0));
    segs_samples = s ? s->size() : 0;
  };
  auto run_direct = [&] {
    const auto t0 = Clock::now();
    segs_direct = direct_run(raw, samples, threads);
    t_direct.push_back(seconds_since(t0));
  };
  for (int r = 0; r < rounds; ++r) {
    // Decoding alone is timed once per round, ahead of the three ways, to show how much of the
    // media figure it accounts for.
    const auto t0 = Clock::now();
    auto dec = lav::audio::decode_to_16k_mono(wav);
    t_decode.push_back(seconds_since(t0));
    // The comma operator fixes the order within a round. With 5 rounds the cases are 0, 1, 2, 0,
    // 1, so media and samples each go first twice and direct once.
    switch (r % 3) {
      case 0: run_media(), run_samples(), run_direct(); break;
      case 1: run_samples(), run_direct(), run_media(); break;
      default: run_direct(), run_media(), run_samples(); break;
    }
  }
  whisper_free(raw);
  fs::remove_all(dir);

  // Direct is the base of the percentages: 2.2 s against 2.0 s prints as +10.0 %.
  const double d = median(t_direct);
  std::printf("audio %.1f min, %d rounds, %d threads, balanced effort (beam 3)\n", minutes, rounds, threads);
  std::printf("decode only           %8.3f s\n", median(t_decode));
  std::printf("media   (ours)        %8.3f s  %+6.1f %% vs direct  (%zu segments)\n", median(t_media),
              100.0 * (median(t_media) - d) / d, segs_media);
  std::printf("samples (ours)        %8.3f s  %+6.1f %% vs direct  (%zu segments)\n", median(t_samples),
              100.0 * (median(t_samples) - d) / d, segs_samples);
  std::printf("direct  (whisper C)   %8.3f s                     (%zu segments)\n", d, segs_direct);
  return 0;
}
