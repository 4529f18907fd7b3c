#pragma once
// A check that work grows no faster than linearly with its count of items:
// the time for 4,000 items against the time for 1,000, both measured in the
// same run (a ratio, not a time limit), each the best of three runs so that
// a loaded machine does not decide it. Linear work gives about 4; the bound
// is 8, while work that grows with the square gives about 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>

#include "testsupport/sanitizers.hpp"

namespace lav::testsupport {

// `prepare(n)` builds the fixture of n items (not timed) and answers the
// work to time, which must be repeatable.
inline void expect_linear_growth(const std::function<std::function<void()>(std::size_t n)>& prepare) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "time under AddressSanitizer is not the program's own";
  auto best_of_three = [&](std::size_t n) {
    const std::function<void()> work = prepare(n);
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      work();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    return best;
  };
  const double small = best_of_three(1000);
  const double large = best_of_three(4000);
  EXPECT_LT(large, 8 * small) << "1,000 items: " << small << " s; 4,000 items: " << large << " s";
}

}  // namespace lav::testsupport
