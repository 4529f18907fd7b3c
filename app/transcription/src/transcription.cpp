// The transcription job.
#include "app/transcription.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "app/backend.hpp"
#include "media/media_fetch.hpp"
#include "app/model_lookup.hpp"
#include "app/runtime.hpp"
#include "media/temp_folders.hpp"
#include "core/conversation.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// The media file of one item: the file itself in a folder export, or a
// private copy taken out of a zipped one (`temporary` set).
struct ItemFile {
  fs::path path;
  bool temporary = false;
};

// The item's file, or why there is none: a medium missing from the export
// (or damaged in it) is passed over, while one that could not be copied into
// the private folder is a failure the page must hear of (`unstaged`, the
// system's words).
struct ItemLookup {
  std::optional<ItemFile> file;
  std::optional<std::string> unstaged;
};

// Found through the archive's name index, which passes over entries that
// cannot be opened, so one encrypted attachment does not hide the rest.
ItemLookup extract_from_archive(const fs::path& archive_path, const std::string& filename) {
  auto stream = open_media(archive_path, filename);
  if (!stream) return {};
  bool unreadable = false;
  auto written = write_private_file(kMediaTempFolder, plain_components(filename), [&](char* buf, std::size_t n) {
    auto got = stream->read(buf, n);
    if (!got) unreadable = true;
    return got;
  });
  if (written) return {ItemFile{*written, true}, std::nullopt};
  if (unreadable) return {};
  return {std::nullopt, written.error().text};
}

ItemLookup find_item_file(const fs::path& export_path, const std::string& filename) {
  if (folder_exists(export_path)) {
    auto p = media_path_in_folder(export_path, filename);
    if (!p) return {};
    return {ItemFile{*p, false}, std::nullopt};
  }
  return extract_from_archive(export_path, filename);
}

// The media that could not be copied for transcription, told to the page
// when the job ends.
class Unstaged {
 public:
  void add(const std::string& filename, const std::string& cause) {
    if (count_++ == 0) first_ = filename + ": " + cause;
  }
  bool any() const noexcept { return count_ > 0; }
  std::string message() const {
    if (count_ == 1) return "falha ao copiar a mídia para a pasta temporária: " + first_;
    return "falha ao copiar " + std::to_string(count_) + " mídias para a pasta temporária; a primeira, " + first_;
  }

 private:
  std::uint64_t count_ = 0;
  std::string first_;
};

// Leaves `running`, `pause_requested` and `paused` clear once, however the
// worker ends.
class RunningFlagsGuard {
 public:
  explicit RunningFlagsGuard(std::shared_ptr<Guarded<JobControl>> job) : job_(std::move(job)) {}
  ~RunningFlagsGuard() { release(); }
  void release() {
    if (!job_) return;
    job_->with([](JobControl& j) {
      j.running = false;
      j.pause_requested = false;
      j.paused = false;
    });
    job_.reset();
  }

 private:
  std::shared_ptr<Guarded<JobControl>> job_;
};

enum class Gate { Go, Stop };

// The job control between two items: a cancel stops, a requested pause is
// taken and waited out.
Gate pass_gate(JobInput& in, std::uint64_t index, std::uint64_t total) {
  enum { None, Cancel, Pause } seen = None;
  in.job->with([&](JobControl& j) {
    if (j.cancel_requested) {
      seen = Cancel;
    } else if (j.pause_requested) {
      j.pause_requested = false;
      j.paused = true;
      seen = Pause;
    }
  });
  if (seen == Cancel) return Gate::Stop;
  if (seen == None) return Gate::Go;
  in.events->send(event::degravacao_paused, {index, total});
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    bool waiting = in.job->with([](JobControl& j) { return !j.cancel_requested && j.paused; });
    if (!waiting) break;
  }
  if (in.job->with([](JobControl& j) { return j.cancel_requested; })) return Gate::Stop;
  in.events->send(event::degravacao_resumed, {index, total});
  return Gate::Go;
}

Status start_job(App& app, const JobHooks& hooks) {
  AppState& state = app.state;
  // Decided under the lock of the conversation's changes, so that the job
  // takes the conversation that stays loaded while it runs.
  std::lock_guard<std::mutex> change(state.conversation_change);
  std::optional<Conversation> conversation = state.conversation.get();
  if (!conversation) return fail_text("nenhuma conversa carregada");
  const DateRange range = state.range.get();
  JobInput in;
  in.period = filter_to_range(*conversation, range);
  conversation.reset();
  std::optional<fs::path> origin = state.export_path.get();
  if (!origin) return fail_text("origem da conversa não definida");
  in.export_path = std::move(*origin);
  LAV_TRY(model, find_whisper_model(state));
  in.model_path = std::move(model);
  const Settings settings = state.settings.get();
  in.options = job_transcribe_options(settings);
  // Checked once here: an unknown code would fail every item of the job.
  if (in.options.language && !engine::known_language(*in.options.language))
    return fail_text("idioma de degravação desconhecido: " + *in.options.language);
  in.attached_audio = settings.degravar_anexados;
  in.video = settings.degravar_video;

  const bool started = state.job->with([](JobControl& j) {
    if (j.running) return false;
    j = JobControl{true, false, false, false};
    return true;
  });
  if (!started) return fail_text("já está processando");

  in.force_cpu = state.force_cpu.load();
  state.prepared->store(false);
  in.job = state.job;
  in.transcripts = state.transcripts;
  in.prepared = state.prepared;
  in.abort = state.job_abort;
  in.events = &app.events;
  in.hooks = hooks;
  auto shared = std::make_shared<JobInput>(std::move(in));
  try {
    app.runtime.background.start([shared] { transcription_worker(std::move(*shared)); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
  return {};
}

}  // namespace

engine::ProgressCallback transcription_progress_callback(EventSink& events, std::string kind, Clock::time_point start,
                                                         std::uint64_t index, std::uint64_t total) {
  return [&events, kind = std::move(kind), start, index, total](std::int32_t pct) {
    events.send(event::degravacao_progress, {index, total, pct, kind, seconds_since(start)});
  };
}

engine::TranscribeOptions job_transcribe_options(const Settings& settings) {
  engine::TranscribeOptions o;
  o.effort = settings.effort == "max"    ? engine::Effort::max
             : settings.effort == "fast" ? engine::Effort::fast
                                         : engine::Effort::balanced;
  if (settings.idioma != "auto") o.language = settings.idioma;
  return o;
}

std::string_view job_kind_label(MediaKind kind) noexcept {
  switch (kind) {
    case MediaKind::voice_note: return "nota de voz";
    case MediaKind::video: return "trilha de vídeo";
    default: return "áudio";
  }
}

Result<fs::path> find_whisper_model(AppState& state) {
  const std::string setting = state.settings.with([](Settings& s) { return s.model_path; });
  return find_whisper_model(setting, state.model_override.get(), platform::program_dir());
}

Status start_transcription(App& app, const JobHooks& hooks) { return start_job(app, hooks); }

void pause_transcription(AppState& state) {
  state.job->with([](JobControl& j) {
    if (j.running && !j.paused) j.pause_requested = true;
  });
}

void cancel_transcription(AppState& state) {
  state.job->with([](JobControl& j) {
    j.paused = false;
    j.cancel_requested = true;
  });
}

Status resume_or_start_transcription(App& app, const JobHooks& hooks) {
  const bool resumed = app.state.job->with([](JobControl& j) {
    if (!(j.running && j.paused)) return false;
    j.paused = false;
    return true;
  });
  if (resumed) return {};
  return start_job(app, hooks);
}

void transcription_worker(JobInput in) {
  LAV_CHECK(in.job && in.transcripts && in.prepared && in.events, "job input without its shared handles");
  RunningFlagsGuard flags(in.job);
  EventSink& events = *in.events;

  std::vector<MediaRef> items;
  for (const MediaRef* m : transcribable_media(in.period, in.attached_audio, in.video)) items.push_back(*m);
  const std::uint64_t total = items.size();

  bool use_gpu = !in.force_cpu;
  if (!in.force_cpu) {
    const std::uint64_t size = regular_file_size(in.model_path).value_or(0);
    ComputeDevices& devices = in.hooks.devices ? *in.hooks.devices : system_compute_devices();
    BackendFit fit = detect_backend_with_memory(size, devices);
    if (fit.backend != "cpu" && !fit.fits) {
      events.send(event::degravacao_gpu_fallback);
      use_gpu = false;
    }
  }

  auto loaded = in.hooks.load_model ? in.hooks.load_model(in.model_path, use_gpu)
                                    : engine::load_model(in.model_path, use_gpu);
  if (!loaded) {
    // The flags clear before the page hears of it, so a start asked for
    // in answer to the error is never refused; `prepared` stays false.
    flags.release();
    events.send(event::degravacao_erro, {loaded.error().message()});
    return;
  }
  const engine::EngineContext ctx = std::move(loaded).value();

  const Clock::time_point start = Clock::now();
  std::uint64_t handled = 0;
  Unstaged unstaged;
  for (const MediaRef& item : items) {
    const std::uint64_t index = handled++;
    const bool known = in.transcripts->with([&](TranscriptMap& m) { return m.count(item.filename) != 0; });
    if (known) {
      events.send(event::degravacao_item, {handled, total, seconds_since(start)});
      continue;
    }
    if (pass_gate(in, index, total) == Gate::Stop) break;

    auto found = find_item_file(in.export_path, item.filename);
    if (found.unstaged) unstaged.add(item.filename, *found.unstaged);
    if (!found.file) {
      events.send(event::degravacao_item, {handled, total, seconds_since(start)});
      continue;
    }
    const ItemFile* file = &*found.file;
    auto progress =
        transcription_progress_callback(events, std::string(job_kind_label(item.kind)), start, index, total);
    auto result = engine::transcribe_media_file(ctx, file->path, in.options, progress, in.abort);
    if (file->temporary) (void)platform::file_system().remove(nullptr, file->path);
    std::optional<VoiceTranscript> store;
    if (result) {
      store = std::move(result).value();
    } else if (item.kind == MediaKind::video) {
      const audio::AudioError* a = result.error().audio();
      if (a && (a->kind == audio::AudioErrorKind::Unsupported || a->kind == audio::AudioErrorKind::Empty)) {
        store = VoiceTranscript{{}, std::string("[vídeo sem áudio]"), false};
      }
    }
    // An entry present now was made by the clerk (an edited text, then
    // perhaps a review mark) after the job took this item: it stays as the
    // clerk left it.
    if (store) in.transcripts->with([&](TranscriptMap& m) { m.try_emplace(item.filename, std::move(*store)); });
    events.send(event::degravacao_item, {handled, total, seconds_since(start)});
  }

  const bool cancelled = in.job->with([](JobControl& j) { return j.cancel_requested; });
  if (unstaged.any()) {
    // Media left out for want of their copy: the job did not do its work,
    // and the page hears why in place of its end; `prepared` stays false.
    flags.release();
    events.send(event::degravacao_erro, {unstaged.message()});
    return;
  }
  // Marked before the flags clear, so a job started right after this one
  // never sees its `prepared` overwritten by the old job.
  if (!cancelled) in.prepared->store(true);
  flags.release();
  const std::uint64_t held = in.transcripts->with([](TranscriptMap& m) { return m.size(); });
  events.send(event::degravacao_done, {held, total});
}

}  // namespace lav
