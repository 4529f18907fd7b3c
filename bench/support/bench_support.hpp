#pragma once
// What the benchmarks share: a quiet shell command and one whose output is
// kept, the milliseconds since a moment, a median, and an executor that
// runs what it is given at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/runtime.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What a shell command writes on its standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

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
