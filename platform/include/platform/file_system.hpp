#pragma once
// The program's only way to the disk. Every module opens, writes, flushes,
// renames and removes files through the FileSystem below, so that one place
// knows the system calls and the tests can put a failing disk in its stead.
//
// Paths are taken as given, or inside an open folder (`at`): walking a
// chain of folders opened without following links keeps a link planted on
// the way from leading a write out of the folder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace lav {

// Owns an open file or folder and closes it.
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
  bool valid() const noexcept { return fd_ >= 0; }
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

// The failure for the error number `err`, and for the last system error.
Unexpected<Error> system_error(int err);
Unexpected<Error> errno_error();

}  // namespace lav

namespace lav::platform {

enum class Links { Follow, Refuse };

enum class FileKind { Regular, Folder, Link, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;      // permission bits
  bool owned_by_user = false;  // owned by the user running the program
  std::chrono::system_clock::time_point modified{};  // last change of the contents
  std::uint64_t file_number = 0;  // the file's number on its device
  std::uint64_t device = 0;       // the device it is on
  std::uint64_t link_count = 0;   // names it has; 0 once removed while still open
  // Last change of the contents or of the file's record; unlike `modified`
  // no program can set it back.
  std::chrono::system_clock::time_point status_changed{};
};

// A file made under a fresh, unique name, open for writing.
struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opening. `at` is an open folder a relative path is taken in; null for
  // the working folder. With Links::Refuse, a link as the last part fails.
  virtual Result<UniqueFd> open_read(const UniqueFd* at, const std::filesystem::path& path, Links links) = 0;
  virtual Result<UniqueFd> open_folder(const UniqueFd* at, const std::filesystem::path& path, Links links) = 0;
  // An existing file, emptied, for writing; a link as the last part fails.
  virtual Result<UniqueFd> open_write(const UniqueFd* at, const std::filesystem::path& path) = 0;
  // A new file (never a link followed); none when the name is taken.
  virtual Result<std::optional<UniqueFd>> create_new(const UniqueFd* at, const std::filesystem::path& path,
                                                     std::uint32_t mode) = 0;
  // A new file named "." + stem + "." + a unique suffix in `folder`, with
  // the permissions an ordinary new file gets.
  virtual Result<TempFile> create_temp(const std::filesystem::path& folder, std::string_view stem) = 0;

  // Up to n bytes; 0 at the end.
  virtual Result<std::size_t> read(const UniqueFd& fd, char* buf, std::size_t n) = 0;
  // All the bytes, or the failure.
  virtual Status write_all(const UniqueFd& fd, std::string_view bytes) = 0;
  // Puts what was written on the disk.
  virtual Status flush(const UniqueFd& fd) = 0;
  // Closes, reporting a failure of the writes it completes.
  virtual Status close(UniqueFd fd) = 0;

  virtual Result<FileInfo> info(const UniqueFd& fd) = 0;
  virtual Result<FileInfo> info(const UniqueFd* at, const std::filesystem::path& path, Links links) = 0;
  // Takes the advisory lock of the open file, without waiting: false when
  // another open of it holds the lock (in this process or another). The lock
  // goes with the file's last close.
  virtual Result<bool> try_lock(const UniqueFd& fd) = 0;

  // The entries of a folder (full paths, unsorted); links are listed, never
  // followed. Entries that cannot be read end the list.
  virtual Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder) = 0;

  // Puts `from` in the place of `to`, replacing whatever stands there (a
  // link included) without writing through it.
  virtual Status rename(const UniqueFd* at, const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file or link; false when there was none.
  virtual Result<bool> remove(const UniqueFd* at, const std::filesystem::path& path) = 0;
  // Removes a folder and all inside it; links are removed, never followed.
  virtual Status remove_all(const std::filesystem::path& path) = 0;

  // Makes a folder unless something stands under its name already.
  virtual Status make_folder(const UniqueFd* at, const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Makes the folder and every missing folder above it.
  virtual Status create_folders(const std::filesystem::path& path) = 0;
  // Makes (mode 0700) or checks a folder only the user may enter: fails
  // when something else stands there (a link, a folder of another user);
  // a folder of the user's that others may enter is narrowed.
  virtual Status make_private_folder(const std::filesystem::path& path) = 0;

  // The number of the user running the program, and of the process.
  virtual std::uint64_t user_id() = 0;
  virtual std::uint64_t process_id() = 0;
};

// The system's own file system.
FileSystem& system_file_system();

// The file system in use: the system's unless a test put another in place.
FileSystem& file_system();

// Puts a file system in place for the scope's life (tests only; not for
// use while other threads work on files).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// A C stream reading the open file, which it now owns; for libraries that
// read through one.
Result<std::FILE*> read_stream(UniqueFd fd);

}  // namespace lav::platform
