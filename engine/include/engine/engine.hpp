#pragma once
// The speech engine: loads a whisper model and turns a media file or a list
// of 16 kHz mono samples into timed, trimmed text segments.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/decode.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav::engine {

struct WhisperApi;

enum class Effort { fast = 0, balanced = 1, max = 2 };

struct TranscribeOptions {
  std::optional<std::string> language;  // absent: automatic detection
  Effort effort = Effort::balanced;
};

// Receives the percentage of the current file that the library reports.
using ProgressCallback = std::function<void(std::int32_t)>;
// Raised by another thread, it makes the library abandon the running file.
using AbortFlag = std::shared_ptr<std::atomic<bool>>;

enum class EngineErrorKind { Load, State, Inference, SegmentText };

struct EngineError {
  EngineErrorKind kind;
  std::string detail;
  std::string message() const;
  bool operator==(const EngineError&) const = default;
};

// The error of one file's transcription: the decoder's or the engine's.
struct TranscribeError {
  std::variant<audio::AudioError, EngineError> inner;

  bool is_audio() const noexcept { return inner.index() == 0; }
  const audio::AudioError* audio() const noexcept { return std::get_if<audio::AudioError>(&inner); }
  const EngineError* engine() const noexcept { return std::get_if<EngineError>(&inner); }
  // The inner error's message, unchanged.
  std::string message() const;
};

// A loaded model. Copies share the library context, which is freed when the
// last copy and the last decoding state made from it are gone.
class EngineContext {
 public:
  struct Model;
  explicit EngineContext(std::shared_ptr<Model> model) : model_(std::move(model)) {}
  const std::shared_ptr<Model>& model() const noexcept { return model_; }

 private:
  std::shared_ptr<Model> model_;
};

// Loads the model file on the GPU (when the library offers one) or the CPU.
Result<EngineContext, EngineError> load_model(const std::filesystem::path& path, bool use_gpu);
Result<EngineContext, EngineError> load_model(WhisperApi& api, const std::filesystem::path& path, bool use_gpu);

// The transcription job's form: a running file is never interrupted.
Result<VoiceTranscript, TranscribeError> transcribe_media_file(const EngineContext& ctx,
                                                               const std::filesystem::path& media,
                                                               const TranscribeOptions& options,
                                                               ProgressCallback progress);
// The loose-file queue's form, with its shared abort flag.
Result<VoiceTranscript, TranscribeError> transcribe_media_file(const EngineContext& ctx,
                                                               const std::filesystem::path& media,
                                                               const TranscribeOptions& options,
                                                               ProgressCallback progress, AbortFlag abort_flag);

// One full run of the library over all samples at once.
Result<std::vector<Segment>, EngineError> transcribe_samples(const EngineContext& ctx, std::span<const float> samples,
                                                             const TranscribeOptions& options, int n_threads,
                                                             ProgressCallback progress, AbortFlag abort_flag);

// Whether the library knows the language code; "auto" and the empty code
// (automatic detection) count as known, a code holding NUL does not.
bool known_language(std::string_view code);

// Hardware threads, at most 8; 4 when the system cannot tell.
int worker_thread_count();

}  // namespace lav::engine
