/*
 * Runs functions away from the main thread and lets a caller wait until they are done. Runtime
 * joins a fixed ThreadPool, a BlockingPool that grows on demand and BackgroundWork with one thread
 * per job; the last two keep their threads in JoinedThreads, which joins and never detaches them.
 * Queues and counters are guarded by their owner's mutex, which is released while a job runs.
 */
#include "app/runtime.hpp"

#include <chrono>

#include "platform/cpu.hpp"

namespace lav {

void QueueExecutor::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

ThreadPool::ThreadPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock<std::mutex> l(mutex_);
  idle_cv_.wait(l, [this] { return queue_.empty() && busy_ == 0; });
}

void ThreadPool::worker() {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
    // An empty queue here means stop_ is set, so jobs queued before the destructor still run.
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    l.unlock();
    fn();
    // Frees the captures without the lock and before busy_ drops, so wait_idle can't return while
    // they are still alive.
    fn = nullptr;
    l.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_cv_.notify_all();
  }
}

JoinedThreads::~JoinedThreads() { join_all(); }

void JoinedThreads::start(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> l(mutex_);
  std::thread t([fn = std::move(fn), done]() mutable {
    fn();
    fn = nullptr;
    done->store(true);
  });
  // Drops ended threads so the list doesn't grow with every start; a running one is skipped, as
  // joining it would block.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();  // it has ended or is about to
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  threads_.push_back({std::move(t), std::move(done)});
}

void JoinedThreads::join_all() {
  // Repeats because a joined thread may have started another, which needs the mutex and so can't
  // wait for a join under it.
  for (;;) {
    std::vector<Entry> threads;
    {
      std::lock_guard<std::mutex> l(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (Entry& e : threads) e.thread.join();
  }
}

BlockingPool::~BlockingPool() {
  {
    std::unique_lock<std::mutex> l(mutex_);
    stop_ = true;
    cv_.notify_all();
    done_cv_.wait(l, [this] { return alive_ == 0; });
  }
  threads_.join_all();
}

void BlockingPool::submit(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(mutex_);
  queue_.push_back(std::move(fn));
  // The new job is already in the queue, and a notified worker counts as idle until it wakes. One
  // idle worker and two queued jobs therefore start a thread.
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
  } else {
    ++alive_;
    threads_.start([this] { worker(); });
  }
}

void BlockingPool::wait_idle() {
  std::unique_lock<std::mutex> l(mutex_);
  done_cv_.wait(l, [this] { return queue_.empty() && idle_ == alive_; });
}

void BlockingPool::worker() {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    while (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      fn();
      fn = nullptr;
      l.lock();
    }
    if (stop_) break;
    ++idle_;
    done_cv_.notify_all();
    bool woke = cv_.wait_for(l, std::chrono::seconds(10), [this] { return stop_ || !queue_.empty(); });
    --idle_;
    if (!woke || (stop_ && queue_.empty())) break;
  }
  if (--alive_ == 0) done_cv_.notify_all();
}

BackgroundWork::~BackgroundWork() { wait_idle(); }

void BackgroundWork::start(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    ++running_;
  }
  threads_.start([this, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;
    std::lock_guard<std::mutex> l(mutex_);
    if (--running_ == 0) cv_.notify_all();
  });
}

void BackgroundWork::wait_idle() {
  {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [this] { return running_ == 0; });
  }
  // running_ reaches 0 inside the thread; only the join also waits for its thread-local
  // destructors.
  threads_.join_all();
}

Runtime::Runtime(MainExecutor& main_thread)
    : main(main_thread), tasks(std::max(2u, platform::usable_cpus())) {}

void Runtime::wait_idle() {
  tasks.wait_idle();
  background.wait_idle();
  // Background jobs can submit to the pool while they run, so it is awaited again.
  tasks.wait_idle();
  blocking.wait_idle();
}

}  // namespace lav
