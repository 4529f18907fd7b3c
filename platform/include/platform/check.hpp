#pragma once
// Broken internal invariants end the whole process at once: the message goes
// to standard error and nothing unwinds, so no lock is left half-released.
#include <string_view>

namespace lav {

[[noreturn]] void invariant_failed(std::string_view what, const char* file, int line) noexcept;

}  // namespace lav

#define LAV_CHECK(cond, what)                                        \
  do {                                                               \
    if (!(cond)) ::lav::invariant_failed((what), __FILE__, __LINE__); \
  } while (0)
