#pragma once
// The few functions of whisper.cpp and ggml that the engine calls, gathered
// in one table so that tests can stand a fake library in their place.
#include <mutex>

#include <ggml.h>
#include <whisper.h>

namespace lav::engine {

struct WhisperApi {
  void (*whisper_log_set)(ggml_log_callback callback, void* user_data);
  void (*ggml_log_set)(ggml_log_callback callback, void* user_data);
  whisper_context* (*init_from_file_with_params_no_state)(const char* path, whisper_context_params params);
  whisper_state* (*init_state)(whisper_context* ctx);
  whisper_full_params (*full_default_params)(whisper_sampling_strategy strategy);
  int (*full_with_state)(whisper_context* ctx, whisper_state* state, whisper_full_params params, const float* samples,
                         int n_samples);
  int (*full_n_segments_from_state)(whisper_state* state);
  const char* (*full_get_segment_text_from_state)(whisper_state* state, int i_segment);
  int64_t (*full_get_segment_t0_from_state)(whisper_state* state, int i_segment);
  int64_t (*full_get_segment_t1_from_state)(whisper_state* state, int i_segment);
  int (*lang_id)(const char* lang);
  void (*free_state)(whisper_state* state);
  void (*free)(whisper_context* ctx);

  // Guards the installation of the silent log callbacks: once per table, and
  // the real library has one table for the whole process.
  std::once_flag logs_silenced;
};

// The table over the linked whisper.cpp. Its silent loggers are installed
// while the program starts, before any thread can run an inference.
WhisperApi& real_whisper_api();

// Installs callbacks that drop every log line, once per table.
void silence_logs(WhisperApi& api);

}  // namespace lav::engine
