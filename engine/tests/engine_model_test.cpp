// The engine over the real speech library with synthetic models, whose
// output is fixed by their weights: these tests check the plumbing, never
// recognition quality.
#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <ggml.h>
#include <whisper.h>

#include "engine/engine.hpp"

namespace lav::engine {
namespace {

namespace fs = std::filesystem;

// The path joins by literal concatenation, so LAVRATO_BINARY_DIR must be defined as a string
// literal.
const char* const kTool = LAVRATO_BINARY_DIR "/tools/synth-model/lavrato-synth-model";
// Matches what the tool writes when no --text is given, as in SetUpTestSuite. Changing the tool's
// default text breaks most expectations here.
const char* const kText = "Olá, este é um teste do Lavrato.";
const std::string kLoadFailed = "falha ao carregar o modelo: Failed to create a new whisper context.";

int run_tool(std::vector<std::string> args) { return testsupport::run_program(kTool, std::move(args)); }

// Noise-like samples: what they sound like does not matter to the model.
std::vector<float> samples(double seconds) {
  // The rate is 16000 samples per second, so samples(5) holds 80000 values. A fractional sample
  // count is cut off.
  std::vector<float> s(static_cast<size_t>(seconds * 16000));
  // The factor i % 7 + 1 cycles through 1 to 7, which makes the phase jump: i = 8 gives 8 * 2 =
  // 16, an angle of 0.8. The values are the same on every run and stay within ±0.2.
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.2f * std::sin(0.05f * static_cast<float>(i * (i % 7 + 1)));
  return s;
}

// Writes a 44-byte header and then 16-bit mono PCM. The integers go out in the host's byte order,
// which WAV needs to be little-endian. The stream closes on return, so the file is complete when a
// test opens it.
void write_wav(const fs::path& path, const std::vector<float>& s) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // Two bytes per sample: 4 seconds are 64000 samples and 128000 bytes. The RIFF size is then
  // 128036, the whole file less its first 8 bytes.
  const uint32_t data = static_cast<uint32_t>(s.size() * 2);
  f.write("RIFF", 4), u32(36 + data), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(16000), u32(32000),
      u16(2), u16(16), f.write("data", 4), u32(data);
  // Samples must lie within ±1 to fit 16 bits. Going through int16_t first keeps the two's
  // complement bits of negative samples.
  for (float v : s) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f))));
}

// The suite shares one folder, named by process id so that parallel test processes do not collide.
// "speech" is generated once, and each test loads its own context from it. Tests that need another
// model write it to the same folder under a different name, so "speech" stays as generated.
class SyntheticModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("lavrato_engine_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    // These times in seconds come back as segment bounds in milliseconds: 0.4 and 2.6 become 400
    // and 2600.
    ASSERT_EQ(run_tool({model("speech").string(), "--start", "0.4", "--end", "2.6"}), 0);
  }
  static void TearDownTestSuite() {
    // With an error code, a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  static fs::path model(const std::string& name) { return *dir_ / (name + ".bin"); }
  static EngineContext load(const fs::path& p) {
    auto r = load_model(p, false);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return std::move(r).value();
  }
  static fs::path* dir_;
};
fs::path* SyntheticModel::dir_ = nullptr;

// All nine combinations run on one context, so a run that left something behind to alter the next
// one's result would show up here too.
TEST_F(SyntheticModel, SamplesGiveTheExactSegmentForEveryEffortAndLanguage) {
  auto ctx = load(model("speech"));
  const auto audio = samples(5);
  for (Effort effort : {Effort::fast, Effort::balanced, Effort::max}) {
    for (std::optional<std::string> lang : {std::optional<std::string>{}, std::optional<std::string>{"pt"},
                                            std::optional<std::string>{"en"}}) {
      SCOPED_TRACE(static_cast<int>(effort));
      auto r = transcribe_samples(ctx, audio, {lang, effort}, 4, {}, nullptr);
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(*r, (std::vector<Segment>{{400, 2600, kText}}));
    }
  }
}

TEST_F(SyntheticModel, MediaFileAndItsErrors) {
  auto ctx = load(model("speech"));
  const fs::path wav = *dir_ / "nota.wav";
  write_wav(wav, samples(4));
  std::vector<int32_t> progress;
  auto r = transcribe_media_file(ctx, wav, {"pt", Effort::balanced}, [&](int32_t p) { progress.push_back(p); });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->segments, (std::vector<Segment>{{400, 2600, kText}}));
  EXPECT_FALSE(r->edited_text.has_value());
  EXPECT_FALSE(r->reviewed);
  // Only the first and last reports are pinned; those in between may vary with the decoding.
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  // A file that does not decode keeps the decoder's own error and message.
  const fs::path junk = *dir_ / "junk.mp3";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is opened for decoding.
  std::ofstream(junk) << "this is not audio at all";
  bool called = false;
  auto bad = transcribe_media_file(ctx, junk, {}, [&](int32_t) { called = true; });
  ASSERT_FALSE(bad.ok());
  ASSERT_TRUE(bad.error().is_audio());
  EXPECT_EQ(bad.error().message(), bad.error().audio()->message());
  EXPECT_FALSE(called);

  // The same WAV decoded above, so the failure comes from the language code and must be an engine
  // error, not an audio one. engine() gives a pointer, checked before it is dereferenced.
  auto lang = transcribe_media_file(ctx, wav, {"pt-BR", Effort::fast}, {});
  ASSERT_FALSE(lang.ok());
  ASSERT_NE(lang.error().engine(), nullptr);
  EXPECT_EQ(lang.error().engine()->kind, EngineErrorKind::Inference);
  EXPECT_EQ(lang.error().message(), "falha durante a inferência: Unknown language code: \"pt-BR\".");
}

TEST_F(SyntheticModel, BrokenModelFilesFailToLoad) {
  const fs::path empty = *dir_ / "empty.bin", magic = *dir_ / "magic.bin", cut = *dir_ / "cut.bin";
  std::ofstream(empty).close();
  std::ofstream(magic, std::ios::binary) << "lmgg and then nothing useful";
  {
    std::ifstream in(model("speech"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Half of a valid model: loading has to notice that the data ends early.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  // All four cases must give the same kind and message, so callers cannot tell a missing file from
  // a damaged one.
  for (const fs::path& p : {*dir_ / "missing.bin", empty, magic, cut}) {
    SCOPED_TRACE(p.string());
    auto r = load_model(p, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, EngineErrorKind::Load);
    EXPECT_EQ(r.error().message(), kLoadFailed);
  }
}

TEST_F(SyntheticModel, TwoModelsOnTwoThreads) {
  ASSERT_EQ(run_tool({model("other").string(), "--text", " Segundo modelo.", "--start", "0", "--end", "1.2"}), 0);
  // The initial empty lists only give each Result a value to start from. Each thread assigns its
  // own one, and the test reads them only after both joins; the audio is shared read-only.
  Result<std::vector<Segment>, EngineError> a = std::vector<Segment>{}, b = std::vector<Segment>{};
  const auto audio = samples(3);
  std::thread ta([&] {
    auto ctx = load(model("speech"));
    a = transcribe_samples(ctx, audio, {"pt", Effort::max}, 2, {}, nullptr);
  });
  std::thread tb([&] {
    auto ctx = load(model("other"));
    b = transcribe_samples(ctx, audio, {std::nullopt, Effort::fast}, 2, {}, nullptr);
  });
  // Both joins come before any ASSERT, since returning early with a joinable thread would
  // terminate the process.
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, (std::vector<Segment>{{400, 2600, kText}}));
  // The leading space given to the tool is gone from the segment's text.
  EXPECT_EQ(*b, (std::vector<Segment>{{0, 1200, "Segundo modelo."}}));
}

void count_line(ggml_log_level, const char*, void* lines) { ++*static_cast<int*>(lines); }

// ggml's logger is one for the process and every running inference reads
// it: once the engine has installed its silent one, creating a state must
// not write it again, though whisper.cpp hands its own logger on to ggml.
TEST_F(SyntheticModel, CreatingAStateLeavesGgmlLoggerAlone) {
  // Loading comes first so that the engine's logger is in place when it is read below.
  auto ctx = load(model("speech"));
  ggml_log_callback ours = nullptr;
  void* ours_data = nullptr;
  ggml_log_get(&ours, &ours_data);
  ASSERT_NE(ours, nullptr);

  // whisper.cpp's logger differs from ggml's, which is left as the engine
  // had it: only creating the state could change it now.
  int lines = 0;
  whisper_log_set(&count_line, &lines);
  ggml_log_set(ours, ours_data);
  auto r = transcribe_samples(ctx, samples(3), {"pt", Effort::fast}, 2, {}, nullptr);
  ggml_log_callback now = nullptr;
  void* now_data = nullptr;
  ggml_log_get(&now, &now_data);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave
  // whisper.cpp holding a pointer to the local counter.
  whisper_log_set(ours, ours_data);

  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(now, ours);
  EXPECT_EQ(now_data, ours_data);
}

TEST_F(SyntheticModel, ProgressOverAMinuteAndAbortFromFirstReport) {
  auto ctx = load(model("speech"));
  const auto minute = samples(60);
  std::vector<int32_t> seen;
  auto r = transcribe_samples(ctx, minute, {"pt", Effort::fast}, 4, [&](int32_t p) { seen.push_back(p); }, nullptr);
  ASSERT_TRUE(r.ok());
  // One report per 30-second window and one at the end.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 50, 100}));
  // The model gives the same segment in each 30-second window, and the second is shifted by 30000
  // ms: 400 becomes 30400 and 2600 becomes 32600.
  EXPECT_EQ(*r, (std::vector<Segment>{{400, 2600, kText}, {30400, 32600, kText}}));

  // The callback raises the flag during the first report. The run must then end as an inference
  // error, without partial segments and without a second report.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  int reports = 0;
  auto aborted = transcribe_samples(
      ctx, minute, {"pt", Effort::fast}, 4,
      [&](int32_t) {
        ++reports;
        flag->store(true);
      },
      flag);
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error().kind, EngineErrorKind::Inference);
  EXPECT_EQ(reports, 1);
}

// The first two variants yield no text, which is a success with an empty list. Text that is not
// valid UTF-8 fails the whole transcription instead.
TEST_F(SyntheticModel, SteeredVariants) {
  const auto audio = samples(5);
  for (const char* v : {"immediate-end", "blank"}) {
    SCOPED_TRACE(v);
    ASSERT_EQ(run_tool({model(v).string(), "--variant", v}), 0);
    auto ctx = load(model(v));
    auto r = transcribe_samples(ctx, audio, {}, 4, {}, nullptr);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->empty());
  }
  ASSERT_EQ(run_tool({model("invalid").string(), "--variant", "invalid-utf8"}), 0);
  auto ctx = load(model("invalid"));
  auto r = transcribe_samples(ctx, audio, {"pt", Effort::balanced}, 4, {}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "falha ao ler um segmento: Invalid UTF-8 detected in a string from Whisper. Index: 7, Length: 1.");
}

}  // namespace
}  // namespace lav::engine
