#pragma once
// A door a worker thread waits at until the test opens it.
#include <condition_variable>
#include <mutex>

namespace lav::testsupport {

class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> l(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace lav::testsupport
