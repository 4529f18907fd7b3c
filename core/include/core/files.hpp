#pragma once
// Whole-file reading and atomic replacement of a file.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lav {

// Owns a file descriptor and closes it.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;

 private:
  int fd_;
};

// The system's description of an error number with its code
// ("Permission denied (os error 13)").
std::string system_error_text(int err);

// Reads a whole file; fails with the system's text. Files larger than
// `max_bytes` fail with a Portuguese message instead of exhausting memory.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = std::size_t{1} << 30);

// Replaces a file in one step: `write` fills a new, unique temporary file in
// the target's folder (given by its path), which is then flushed to disk and
// renamed over the target. The temporary file is removed on every failure,
// so the target is either the old file or the new one, whole.
Status replace_file(const std::filesystem::path& target,
                    const std::function<Status(const std::filesystem::path& temp)>& write);

// replace_file with the given bytes as the new content.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing folder above it.
Status create_folders(const std::filesystem::path& dir);

// The lossy UTF-8 text of a path.
std::string path_text(const std::filesystem::path& p);

}  // namespace lav
