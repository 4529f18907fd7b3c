#include "engine/whisper_api.hpp"

// ggml keeps one logger for the whole process and reads it whenever it logs,
// inference included. It is set once, here, while the program starts;
// whisper.cpp hands its logger on to ggml only in whisper_log_set (our tree
// is patched so that setting up a backend no longer sets it again, which two
// transcriptions at once would race on).

namespace lav::engine {

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// During static initialisation, before main and so before any thread.
[[maybe_unused]] const bool kLogsSilencedAtStart = (silence_logs(real_whisper_api()), true);

}  // namespace

WhisperApi& real_whisper_api() {
  // Built on the first call and handed out by reference, so its logs_silenced state is shared
  // across the process.
  static WhisperApi api{
      .whisper_log_set = &::whisper_log_set,
      .ggml_log_set = &::ggml_log_set,
      .init_from_file_with_params_no_state = &::whisper_init_from_file_with_params_no_state,
      .init_state = &::whisper_init_state,
      .full_default_params = &::whisper_full_default_params,
      .full_with_state = &::whisper_full_with_state,
      .full_n_segments_from_state = &::whisper_full_n_segments_from_state,
      .full_get_segment_text_from_state = &::whisper_full_get_segment_text_from_state,
      .full_get_segment_t0_from_state = &::whisper_full_get_segment_t0_from_state,
      .full_get_segment_t1_from_state = &::whisper_full_get_segment_t1_from_state,
      .lang_id = &::whisper_lang_id,
      .free_state = &::whisper_free_state,
      .free = &::whisper_free,
      .logs_silenced = {},
  };
  return api;
}

void silence_logs(WhisperApi& api) {
  std::call_once(api.logs_silenced, [&] {
    // whisper.cpp's own logger, which it also hands on to ggml.
    api.whisper_log_set(&discard_log, nullptr);
    api.ggml_log_set(&discard_log, nullptr);
  });
}

}  // namespace lav::engine
