#pragma once
// A check that work grows no faster than linearly with its count of items:
// the time for 4,000 items against the time for 1,000, both measured in the
// same run (a ratio, not a time limit), timed in turns, each the best of five
// measures of 20 ms or more, so that a loaded machine does not decide it. Linear work gives about 4; the bound
// is 8, while work that grows with the square gives about 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>

#include "testsupport/sanitizers.hpp"

namespace lav::testsupport {

// `prepare(n)` builds the fixture of n items (not timed) and answers the
// work to time, which must be repeatable.
inline void expect_linear_growth(const std::function<std::function<void()>(std::size_t n)>& prepare) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "time under AddressSanitizer is not the program's own";
  // The two sizes are timed in turns, so that a burst of load elsewhere
  // falls on both alike; each keeps its best run.
  const std::function<void()> small_work = prepare(1000);
  const std::function<void()> large_work = prepare(4000);
  auto time = [](const std::function<void()>& work, int reps) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
  };
  // Work of a few milliseconds is repeated until one measure takes 20 ms or
  // more, so that a moment of preemption does not decide it.
  const double once = time(small_work, 1);
  const int reps = once >= 0.02 ? 1 : static_cast<int>(std::min(50.0, std::ceil(0.02 / std::max(once, 1e-6))));
  double small = 1e300, large = 1e300;
  for (int run = 0; run < 5; ++run) {
    small = std::min(small, time(small_work, reps));
    large = std::min(large, time(large_work, reps));
  }
  EXPECT_LT(large, 8 * small) << "1,000 items: " << small << " s; 4,000 items: " << large << " s";
}

}  // namespace lav::testsupport
