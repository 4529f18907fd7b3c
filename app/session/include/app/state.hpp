#pragma once
// The one working state of the program: every field under its own lock, but
// for the two atomic flags. Bodies lock one field for a short section, copy
// out what they need and release it before any file, network or engine work.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

// A value under its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  // Holds the lock while the accessor lives.
  class Locked {
   public:
    explicit Locked(Guarded& g) : lock_(g.mutex_), value_(g.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked lock() { return Locked(*this); }
  T get() {
    std::lock_guard<std::mutex> l(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> l(mutex_);
    value_ = std::move(v);
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> l(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// The transcription job's four flags, guarded together.
struct JobControl {
  bool running = false;
  bool pause_requested = false;
  bool paused = false;
  bool cancel_requested = false;
  bool operator==(const JobControl&) const = default;
};

using Path = std::filesystem::path;

// The loose-file queue (app/loose_files.hpp), made empty at start.
struct LooseFileQueue;
std::shared_ptr<LooseFileQueue> new_loose_file_queue();

struct AppState {
  // Shared with the worker threads, which keep handles of their own.
  std::shared_ptr<Guarded<JobControl>> job = std::make_shared<Guarded<JobControl>>();
  std::shared_ptr<Guarded<TranscriptMap>> transcripts = std::make_shared<Guarded<TranscriptMap>>();
  std::shared_ptr<std::atomic<bool>> prepared = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LooseFileQueue> avulsos = new_loose_file_queue();
  // Raised only when the program ends: the job abandons the file it is
  // transcribing (a pause or a cancel of the clerk's waits for it).
  std::shared_ptr<std::atomic<bool>> job_abort = std::make_shared<std::atomic<bool>>(false);

  Guarded<std::optional<Conversation>> conversation;
  Guarded<std::optional<Path>> export_path;
  Guarded<std::optional<Path>> model_override;
  Guarded<Settings> settings{default_settings()};
  Guarded<std::vector<Conversation>> pending_threads;
  Guarded<std::string> gerar_modo;
  Guarded<std::optional<Path>> project_path;
  Guarded<DateRange> range;
  std::atomic<bool> force_cpu{false};

  // One lock for every change of the loaded conversation (import, picker,
  // open, new project) and for the start of the job. A change holds it from
  // its "no job runs" check through its install, and the job's start holds
  // it from reading the conversation through setting `running`. So an import
  // still reading its export when a job starts finds the job running when
  // it comes to install and is refused, and a job never starts on a
  // conversation that is being replaced. The file work of an import or an
  // open stays outside it: only the check and the stores are inside.
  std::mutex conversation_change;
  // Under `conversation_change`: bumped by every change of the loaded
  // conversation, so that work begun on one conversation (a save) can tell
  // at its end whether another one was installed meanwhile.
  std::uint64_t conversation_generation = 0;

  // Whether the transcription job is running.
  bool job_running() {
    return job->with([](const JobControl& j) { return j.running; });
  }

  // Holds `conversation_change` for a change of the loaded conversation
  // and counts it in `conversation_generation`; "já está processando"
  // while a job runs.
  Result<std::unique_lock<std::mutex>> begin_conversation_change() {
    std::unique_lock<std::mutex> l(conversation_change);
    if (job_running()) return fail_text("já está processando");
    ++conversation_generation;
    return l;
  }
};

}  // namespace lav
