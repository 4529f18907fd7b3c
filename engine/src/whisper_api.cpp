#include "engine/whisper_api.hpp"

// ggml keeps one logger for the whole process and reads it whenever it logs,
// inference included, while whisper.cpp sets it again each time it sets up a
// backend (every new decoding state among them): two transcriptions at once
// would race on it. The engine links with --wrap=ggml_log_set, so every call
// of ggml_log_set outside ggml itself lands in __wrap_ggml_log_set below and
// is dropped; only the table's own installation reaches ggml, through
// __real_ggml_log_set.
extern "C" {
void __real_ggml_log_set(ggml_log_callback callback, void* user_data);
void __wrap_ggml_log_set(ggml_log_callback, void*) {}
}

namespace lav::engine {

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// During static initialisation, before main and so before any thread.
[[maybe_unused]] const bool kLogsSilencedAtStart = (silence_logs(real_whisper_api()), true);

}  // namespace

WhisperApi& real_whisper_api() {
  static WhisperApi api{
      .whisper_log_set = &::whisper_log_set,
      .ggml_log_set = &::__real_ggml_log_set,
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
    // whisper.cpp's own logger; the ggml_log_set it calls then is dropped.
    api.whisper_log_set(&discard_log, nullptr);
    api.ggml_log_set(&discard_log, nullptr);
  });
}

}  // namespace lav::engine
