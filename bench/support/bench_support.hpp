#pragma once
// What the job and loose-file benchmarks share: a quiet shell command, the
// milliseconds since a moment, a median, and an executor that runs what it
// is given at once.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/runtime.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class Executor : public lav::MainExecutor {
 public:
  void post(std::function<void()> fn) override { fn(); }
};

}  // namespace bench
