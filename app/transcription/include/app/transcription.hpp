#pragma once
// The transcription job: the voice notes of the selected period (and, on
// request, its attached audio files and videos) transcribed on one dedicated
// thread into the transcripts map, with pause, resume and cancel, reported
// to the pages through "degravacao://" events only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/events.hpp"
#include "app/state.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"
#include "engine/engine.hpp"

namespace lav {

class ComputeDevices;

using ModelLoader =
    std::function<Result<engine::EngineContext, engine::EngineError>(const std::filesystem::path&, bool use_gpu)>;

// What the job asks of the machine; tests stand in their own.
struct JobHooks {
  ComputeDevices* devices = nullptr;  // none: the machine's devices
  ModelLoader load_model;             // empty: the engine's loader
};

// Everything the job needs, copied out of the working state at its start;
// the job touches nothing else of it.
struct JobInput {
  Conversation period;  // the loaded conversation cut to the period
  std::filesystem::path export_path;
  std::filesystem::path model_path;
  engine::TranscribeOptions options;
  bool attached_audio = true;
  bool video = true;
  bool force_cpu = false;
  std::shared_ptr<Guarded<JobControl>> job;
  std::shared_ptr<Guarded<TranscriptMap>> transcripts;
  std::shared_ptr<std::atomic<bool>> prepared;
  engine::AbortFlag abort;  // raised when the program ends
  EventSink* events = nullptr;
  JobHooks hooks;
};

// Sends one "degravacao://progress" per percentage the engine reports for
// the item at `index`, with the seconds since `start`.
engine::ProgressCallback transcription_progress_callback(EventSink& events, std::string kind,
                                                         std::chrono::steady_clock::time_point start,
                                                         std::uint64_t index, std::uint64_t total);

// Effort and language as the engine gets them from the settings.
engine::TranscribeOptions job_transcribe_options(const Settings& settings);

// The `kind` text of "degravacao://progress".
std::string_view job_kind_label(MediaKind kind) noexcept;

// The setting `model_path` when it names a file, the override, the default
// model beside the program; else the error text of the model lookup.
Result<std::filesystem::path> find_whisper_model(AppState& state);

// Starts a job on a background thread of the runtime; the error texts are
// "nenhuma conversa carregada", "origem da conversa não definida", the model
// lookup's, "idioma de degravação desconhecido: {code}" and "já está
// processando", in this order.
Status start_transcription(App& app, const JobHooks& hooks = {});
void pause_transcription(AppState& state);
void cancel_transcription(AppState& state);
// Resumes a paused job, else starts one as `start_transcription` does.
Status resume_or_start_transcription(App& app, const JobHooks& hooks = {});

// The job's thread. Whatever way it ends (a failed model load included) it
// leaves `running`, `pause_requested` and `paused` clear.
void transcription_worker(JobInput input);

}  // namespace lav
