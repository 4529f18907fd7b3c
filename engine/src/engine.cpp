/*
 * Loads a speech model and turns audio samples, or a media file decoded to samples, into timed and
 * trimmed text segments. Library calls go through a WhisperApi table that the loaded model carries
 * with it, so a transcription uses the same table that loaded its context. Copies of an
 * EngineContext share one model, while every transcription creates its own decoding state and
 * gives it up before returning. Failures come back as error values tagged with the stage that
 * failed, and message() puts the user's wording in front of the detail.
 */
#include "engine/engine.hpp"

#include <climits>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/check.hpp"
#include "core/text.hpp"
#include "engine/devices.hpp"
#include "engine/whisper_api.hpp"
#include "platform/c_stdio.hpp"
#include "platform/cpu.hpp"

namespace lav::engine {

// Owns the library context on behalf of all the EngineContext copies that share it; the context is
// freed when the last holder goes. The table is only pointed to, so it must outlive them. Copying
// is deleted because a second destructor would free the same context again.
struct EngineContext::Model {
  WhisperApi* api;
  whisper_context* ctx;

  Model(WhisperApi* a, whisper_context* c) : api(a), ctx(c) {}
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model() { api->free(ctx); }
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The check after it is reached only by a value outside the enum.
std::string EngineError::message() const {
  switch (kind) {
    case EngineErrorKind::Load: return "falha ao carregar o modelo: " + detail;
    case EngineErrorKind::State: return "falha ao criar o estado de decodificação: " + detail;
    case EngineErrorKind::Inference: return "falha durante a inferência: " + detail;
    case EngineErrorKind::SegmentText: return "falha ao ler um segmento: " + detail;
  }
  LAV_CHECK(false, "unknown EngineErrorKind");
}

std::string TranscribeError::message() const {
  if (const auto* a = audio()) return a->message();
  return std::get<EngineError>(inner).message();
}

namespace {

// Shared by load and state failures; the prefix that message() adds for the kind tells them apart.
constexpr const char* kContextFailed = "Failed to create a new whisper context.";

// whisper.cpp 1.9.1 frees the state itself before it answers this code (a
// failed allocation of the self-attention cache).
constexpr int kResultStateFreedByLibrary = -7;

// Called for nonzero codes only, so 0 has no case. Codes without a sentence of their own keep
// their number in the text: -6 ends in "Error code: -6".
std::string result_detail(int code) {
  switch (code) {
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    case -1: return "Failed to calculate the spectrogram for some reason.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

// Spells a NUL as a backslash and a zero, so the message is not cut when read as a C string. The
// three bytes p, t, NUL come out as four visible characters; other bytes pass unchanged.
std::string printable_code(std::string_view code) {
  std::string out;
  for (char ch : code) {
    if (ch == '\0') {
      out += "\\0";
    } else {
      out += ch;
    }
  }
  return out;
}

// whisper.cpp sets up a ggml backend each time it creates a decoding state,
// touching ggml's process-wide state: two transcriptions (the job and the
// loose-file worker) create their states one at a time behind this lock.
// ggml's logger, which the set-up would write again, is kept as the engine
// installed it by the wrap in whisper_api.cpp, whatever runs meanwhile.
std::mutex& state_creation_lock() {
  static std::mutex lock;
  return lock;
}

// user_data is the address of transcribe_samples' own progress parameter, which lives until the
// inference call has returned. It is installed only when a callback was given.
void forward_progress(whisper_context*, whisper_state*, int progress, void* user_data) {
  (*static_cast<ProgressCallback*>(user_data))(static_cast<std::int32_t>(progress));
}

bool read_abort_flag(void* user_data) { return static_cast<std::atomic<bool>*>(user_data)->load(); }

// Frees the decoding state once, unless the library has already done so.
class StateGuard {
 public:
  StateGuard(WhisperApi& api, whisper_state* state) : api_(api), state_(state) {}
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  // Covers the early returns after the state exists, such as an unknown language or an empty
  // buffer.
  ~StateGuard() {
    if (state_ != nullptr) api_.free_state(state_);
  }
  whisper_state* get() const noexcept { return state_; }
  // Must run before the guard goes out of scope when the library has freed the state, or the
  // destructor would free it twice.
  void forget() noexcept { state_ = nullptr; }

 private:
  WhisperApi& api_;
  whisper_state* state_;
};

// The empty code and "auto" are accepted before the lookup, since they ask for detection and name
// no language. A NUL is refused first too: c_str() would be read only up to it, and "pt" followed
// by a NUL would pass as "pt".
bool known_language(WhisperApi& api, std::string_view code) {
  if (code.empty() || code == "auto") return true;
  if (code.find('\0') != std::string_view::npos) return false;
  return api.lang_id(std::string(code).c_str()) >= 0;
}

}  // namespace

Result<EngineContext, EngineError> load_model(const std::filesystem::path& path, bool use_gpu) {
  // The library finds its devices, the CPU's among them, in ggml's registry.
  load_backends();
  return load_model(real_whisper_api(), path, use_gpu);
}

Result<EngineContext, EngineError> load_model(WhisperApi& api, const std::filesystem::path& path, bool use_gpu) {
  silence_logs(api);

  // Starts from zeros, not from the library's defaults, so a field that is not assigned below
  // stays zero.
  whisper_context_params params{};
  params.use_gpu = use_gpu;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = whisper_aheads{0, nullptr};
  params.dtw_mem_size = 134217728;

  const std::string utf8 = platform::path_to_utf8(path);
  // A path with a NUL inside would name another file once cut at the NUL.
  if (utf8.find('\0') != std::string::npos) return fail(EngineError{EngineErrorKind::Load, kContextFailed});

  // The context is created without a decoding state, which lets several transcriptions share it,
  // each with a state of its own.
  whisper_context* ctx = api.init_from_file_with_params_no_state(utf8.c_str(), params);
  if (ctx == nullptr) return fail(EngineError{EngineErrorKind::Load, kContextFailed});
  return EngineContext(std::make_shared<EngineContext::Model>(&api, ctx));
}

bool known_language(std::string_view code) { return known_language(real_whisper_api(), code); }

// The smaller of the usable processors and 8: 4 gives 4, 32 gives 8.
int worker_thread_count() {
  const unsigned n = platform::usable_cpus();
  return static_cast<int>(n < 8 ? n : 8);
}

Result<std::vector<Segment>, EngineError> transcribe_samples(const EngineContext& ctx, std::span<const float> samples,
                                                             const TranscribeOptions& options, int n_threads,
                                                             ProgressCallback progress, AbortFlag abort_flag) {
  // The state holds the context for as long as it lives.
  const std::shared_ptr<EngineContext::Model> model = ctx.model();
  LAV_CHECK(model != nullptr, "transcribe_samples without a loaded model");
  WhisperApi& api = *model->api;

  whisper_state* raw_state = nullptr;
  {
    // The block ends the lock right after creation, so inferences themselves may overlap.
    const std::lock_guard<std::mutex> creating(state_creation_lock());
    raw_state = api.init_state(model->ctx);
  }
  if (raw_state == nullptr) return fail(EngineError{EngineErrorKind::State, kContextFailed});
  // Declared after model, so it is destroyed first: the state is freed while its context is still
  // held.
  StateGuard state(api, raw_state);

  whisper_sampling_strategy strategy =
      options.effort == Effort::fast ? WHISPER_SAMPLING_GREEDY : WHISPER_SAMPLING_BEAM_SEARCH;
  whisper_full_params params = api.full_default_params(strategy);
  switch (options.effort) {
    case Effort::fast: params.greedy.best_of = 1; break;
    case Effort::balanced:
      params.beam_search.beam_size = 3;
      params.beam_search.patience = 0.0f;
      break;
    case Effort::max:
      params.beam_search.beam_size = 5;
      params.beam_search.patience = 0.0f;
      break;
  }
  params.n_threads = n_threads;
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;

  const std::string language =
      (!options.language.has_value() || *options.language == "auto") ? std::string("auto") : *options.language;
  // An unknown code would make the library decode without a language token
  // and answer garbage as a success. The empty code means detection to it.
  if (language != "auto" && !language.empty()) {
    if (!known_language(api, language)) {
      return fail(EngineError{EngineErrorKind::Inference,
                              "Unknown language code: \"" + printable_code(language) + "\"."});
    }
  }
  // params keeps only the pointer, so the string must be a local that outlasts the inference call.
  params.language = language.c_str();

  if (progress) {
    params.progress_callback = &forward_progress;
    params.progress_callback_user_data = &progress;
  } else {
    params.progress_callback = nullptr;
    params.progress_callback_user_data = nullptr;
  }
  // Without a flag the library's default, no abort callback, stays in place.
  if (abort_flag) {
    params.abort_callback = &read_abort_flag;
    params.abort_callback_user_data = abort_flag.get();
  }

  if (samples.empty()) return fail(EngineError{EngineErrorKind::Inference, "Input sample buffer was empty."});
  // The library counts samples in an int; a longer input would be cut short.
  if (samples.size() > static_cast<size_t>(INT_MAX)) {
    return fail(EngineError{EngineErrorKind::Inference, "Input sample buffer is too large."});
  }

  const int rc = api.full_with_state(model->ctx, state.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) {
    if (rc == kResultStateFreedByLibrary) state.forget();
    return fail(EngineError{EngineErrorKind::Inference, result_detail(rc)});
  }

  std::vector<Segment> segments;
  // A count of zero or less skips the loop and gives an empty, successful result.
  const int n = api.full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* text = api.full_get_segment_text_from_state(state.get(), i);
    if (text == nullptr) return fail(EngineError{EngineErrorKind::SegmentText, "Whisper returned a null pointer."});
    const std::string_view bytes(text);
    // One bad segment fails the whole call and drops those already gathered. A sequence cut off by
    // the end of the text has no length to report: "ab" followed by E2 82 gives "Index: 2." alone.
    if (auto fault = find_utf8_fault(bytes)) {
      std::string detail = "Invalid UTF-8 detected in a string from Whisper. Index: " + std::to_string(fault->valid_up_to);
      if (!fault->cut) detail += ", Length: " + std::to_string(fault->length);
      detail += ".";
      return fail(EngineError{EngineErrorKind::SegmentText, std::move(detail)});
    }
    const std::int64_t t0 = api.full_get_segment_t0_from_state(state.get(), i);
    const std::int64_t t1 = api.full_get_segment_t1_from_state(state.get(), i);
    const std::string_view trimmed = trim(bytes);
    if (trimmed.empty()) continue;
    // The library counts time in hundredths of a second and Segment in milliseconds: 123 becomes
    // 1230. The text is copied because its bytes belong to the state, which is freed on return.
    segments.push_back(Segment{t0 * 10, t1 * 10, std::string(trimmed)});
  }
  return segments;
}

namespace {

Result<VoiceTranscript, TranscribeError> transcribe_file(const EngineContext& ctx, const std::filesystem::path& media,
                                                         const TranscribeOptions& options, ProgressCallback progress,
                                                         AbortFlag abort_flag) {
  // Decoding comes first, so media that cannot be decoded fails before a state is created.
  auto samples = audio::decode_to_16k_mono(media);
  if (!samples) return fail(TranscribeError{std::move(samples).error()});
  const int threads = worker_thread_count();
  auto segments = transcribe_samples(ctx, *samples, options, threads, std::move(progress), std::move(abort_flag));
  if (!segments) return fail(TranscribeError{std::move(segments).error()});
  VoiceTranscript out;
  out.segments = std::move(segments).value();
  return out;
}

}  // namespace

Result<VoiceTranscript, TranscribeError> transcribe_media_file(const EngineContext& ctx,
                                                               const std::filesystem::path& media,
                                                               const TranscribeOptions& options,
                                                               ProgressCallback progress) {
  // With a null flag this run cannot be aborted.
  return transcribe_file(ctx, media, options, std::move(progress), nullptr);
}

Result<VoiceTranscript, TranscribeError> transcribe_media_file(const EngineContext& ctx,
                                                               const std::filesystem::path& media,
                                                               const TranscribeOptions& options,
                                                               ProgressCallback progress, AbortFlag abort_flag) {
  return transcribe_file(ctx, media, options, std::move(progress), std::move(abort_flag));
}

}  // namespace lav::engine
