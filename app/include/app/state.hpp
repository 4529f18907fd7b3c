#pragma once
// The one working state of the program: every field under its own lock, but
// for the two atomic flags. Bodies lock one field for a short section, copy
// out what they need and release it before any file, network or engine work.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "core/model.hpp"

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

struct AppState {
  // Shared with the worker threads, which keep handles of their own.
  std::shared_ptr<Guarded<JobControl>> job = std::make_shared<Guarded<JobControl>>();
  std::shared_ptr<Guarded<TranscriptMap>> transcripts = std::make_shared<Guarded<TranscriptMap>>();
  std::shared_ptr<std::atomic<bool>> prepared = std::make_shared<std::atomic<bool>>(false);

  Guarded<std::optional<Conversation>> conversation;
  Guarded<std::optional<Path>> export_path;
  Guarded<std::optional<Path>> model_override;
  Guarded<Settings> settings{default_settings()};
  Guarded<std::vector<Conversation>> pending_threads;
  Guarded<std::string> gerar_modo;
  Guarded<std::optional<Path>> project_path;
  Guarded<DateRange> range;
  std::atomic<bool> force_cpu{false};

  // Whether the transcription job is running.
  bool job_running() {
    return job->with([](const JobControl& j) { return j.running; });
  }
};

}  // namespace lav
