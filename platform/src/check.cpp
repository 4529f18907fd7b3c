/*
 * Prints the failed check's place and message, then aborts.
 */
#include "platform/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace lav {

void invariant_failed(std::string_view what, const char* file, int line) noexcept {
  // The view may lack a terminating null, hence the explicit length.
  std::fprintf(stderr, "lavrato: internal error at %s:%d: %.*s\n", file, line, static_cast<int>(what.size()),
               what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace lav
