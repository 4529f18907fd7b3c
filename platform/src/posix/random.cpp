// The random source through getrandom(2), which waits until the system's
// pool has been seeded and never reads a file.
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/file_system.hpp"

namespace lav::platform {

Status fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace lav::platform
