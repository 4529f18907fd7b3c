/*
 * Reads files through C stdio on POSIX: paths pass through as their native bytes, and the int
 * functions return nonzero on failure with the reason in errno.
 */
#include "platform/c_stdio.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace lav::platform {

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

// "e": close-on-exec, as every file of ours.
std::FILE* open_c_file_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rbe"); }

int c_file_size(std::FILE* f, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fileno(f), &st) != 0) return -1;
  // A pipe or device has no usable st_size, so it fails here and size stays untouched.
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
    return -1;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int seek_c_file(std::FILE* f, std::uint64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET); }

}  // namespace lav::platform
