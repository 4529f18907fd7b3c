#pragma once
// The task runtime: a fixed pool for tasks, a separate growing pool for
// blocking work (a task that waits on it can never starve the task pool),
// the main-thread executor the shell provides, and the dedicated threads of
// long work that outlive their command.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lav {

// Runs closures on the program's main thread (the shell's event loop, or
// the command driver's loop in tests).
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  virtual void post(std::function<void()> fn) = 0;
};

// A main thread without a window: closures posted from any thread run on
// the thread that drives the queue (the command driver, tests).
class QueueExecutor : public MainExecutor {
 public:
  void post(std::function<void()> fn) override;
  // Runs posted closures on the calling thread until `done()` holds.
  template <class Pred>
  void run_until(Pred done) {
    std::unique_lock<std::mutex> l(mutex_);
    while (!done()) {
      cv_.wait(l, [&] { return !queue_.empty(); });
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
  // Runs what is queued until the queue is empty.
  void drain() {
    run_until([&] { return queue_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void submit(std::function<void()> fn);
  // Waits until no closure is queued or running.
  void wait_idle();

 private:
  void worker();
  std::mutex mutex_;
  std::condition_variable cv_, idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;
  bool stop_ = false;
};

// Threads that end on their own, each joined in the end: whoever waits for
// them knows that none of them is still ending (freeing its thread-local
// state, which libraries such as OpenSSL keep) when it goes on, at the end
// of the program as at any other time. Finished threads are joined as new
// ones start, so a long run keeps none of them.
class JoinedThreads {
 public:
  JoinedThreads() = default;
  ~JoinedThreads();
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;
  void start(std::function<void()> fn);
  // Joins every thread started so far; never called from one of them.
  void join_all();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Entry> threads_;
};

// Starts a thread whenever no idle one is free; idle threads end after a
// while.
class BlockingPool {
 public:
  BlockingPool() = default;
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  void submit(std::function<void()> fn);
  // Waits until no closure is queued or running.
  void wait_idle();

  template <class F>
  auto run(F&& f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    submit([task] { (*task)(); });
    return fut;
  }

 private:
  void worker();
  std::mutex mutex_;
  std::condition_variable cv_, done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stop_ = false;
  JoinedThreads threads_;
};

// Dedicated threads of long work (the transcription job, the loose-file
// worker, model downloads); the command driver waits for them at its end.
class BackgroundWork {
 public:
  ~BackgroundWork();
  void start(std::function<void()> fn);
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
  JoinedThreads threads_;
};

struct Runtime {
  explicit Runtime(MainExecutor& main_thread);
  MainExecutor& main;
  ThreadPool tasks;
  BlockingPool blocking;
  BackgroundWork background;

  // Waits until no task is queued or running, no background work runs and
  // the blocking pool has nothing left to do.
  void wait_idle();
};

}  // namespace lav
