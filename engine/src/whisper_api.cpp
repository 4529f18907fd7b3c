/*
 * Binds the engine's table of function pointers to the real whisper and ggml functions, so that
 * code taking a WhisperApi runs the same over this table or another one.
 */
#include "engine/whisper_api.hpp"

namespace lav::engine {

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

}  // namespace lav::engine
