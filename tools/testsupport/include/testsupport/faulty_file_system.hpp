#pragma once
// A file system for tests that does the real work on the disk but fails the
// operations it is told to, on the files whose paths match, with the error
// number given: the Nth write, a write past K bytes (the bytes before it
// written, as on a full disk), a flush or a rename. Put it in place with
// platform::ScopedFileSystem.
#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/files.hpp"

namespace lav::testsupport {

using PathMatch = std::function<bool(const std::filesystem::path&)>;

// Paths whose file name contains `part`.
PathMatch name_contains(std::string part);
// Paths inside the folder (at any depth).
PathMatch inside(std::filesystem::path folder);
// The program's temporary files directly in the folder (where a file of it
// is written before it takes its name).
PathMatch temp_file_in(std::filesystem::path folder);

class FaultyFileSystem final : public platform::FileSystem {
 public:
  FaultyFileSystem() : FaultyFileSystem(platform::system_file_system()) {}
  explicit FaultyFileSystem(platform::FileSystem& real) : real_(real) {}

  // The nth write (from 1) to a matching file fails, writing nothing.
  void fail_write(PathMatch match, int err = EIO, int nth = 1);
  // Writes to matching files succeed for `bytes` bytes in all; the write
  // that goes past them writes up to there, then fails.
  void fail_write_after(PathMatch match, std::size_t bytes, int err = ENOSPC);
  // Flushing a matching file fails.
  void fail_flush(PathMatch match, int err = EIO);
  // Renaming fails when the source or the target matches.
  void fail_rename(PathMatch match, int err = EXDEV);

  // Runs the action, with the path, each time a matching file is opened
  // for reading (after it was opened), with no lock of this object held.
  void on_open_read(PathMatch match, std::function<void(const std::filesystem::path&)> action);
  // Runs the action, with the path the file was made under, each time a
  // matching file opened for writing through this file system is closed
  // (after it was closed): a change made on the disk behind the writer.
  void on_written(PathMatch match, std::function<void(const std::filesystem::path&)> action);

  // How many operations were made to fail so far.
  int failures() const;

  Result<UniqueFd> open_read(const UniqueFd* at, const std::filesystem::path& path, platform::Links links) override;
  Result<UniqueFd> open_folder(const UniqueFd* at, const std::filesystem::path& path, platform::Links links) override;
  Result<UniqueFd> open_write(const UniqueFd* at, const std::filesystem::path& path) override;
  Result<std::optional<UniqueFd>> create_new(const UniqueFd* at, const std::filesystem::path& path,
                                             std::uint32_t mode) override;
  Result<platform::TempFile> create_temp(const std::filesystem::path& folder, std::string_view stem) override;
  Result<std::size_t> read(const UniqueFd& fd, char* buf, std::size_t n) override;
  Status write_all(const UniqueFd& fd, std::string_view bytes) override;
  Status flush(const UniqueFd& fd) override;
  Status close(UniqueFd fd) override;
  Result<bool> try_lock(const UniqueFd& fd) override { return real_.try_lock(fd); }
  Result<platform::FileInfo> info(const UniqueFd& fd) override;
  Result<platform::FileInfo> info(const UniqueFd* at, const std::filesystem::path& path,
                                  platform::Links links) override;
  Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder) override;
  Status rename(const UniqueFd* at, const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<bool> remove(const UniqueFd* at, const std::filesystem::path& path) override;
  Status remove_all(const std::filesystem::path& path) override;
  Status make_folder(const UniqueFd* at, const std::filesystem::path& path, std::uint32_t mode) override;
  Status create_folders(const std::filesystem::path& path) override;
  Status make_private_folder(const std::filesystem::path& path) override;
  std::uint64_t user_id() override { return real_.user_id(); }
  std::uint64_t process_id() override { return real_.process_id(); }

 private:
  enum class Op { Write, Flush, Rename };
  struct Fault {
    Op op;
    PathMatch match;
    int err;
    int nth = 1;  // writes: the count of the failing one
    std::size_t bytes_left = 0;
    bool after_bytes = false;
    int seen = 0;
  };

  std::filesystem::path full_path(const UniqueFd* at, const std::filesystem::path& path) const;
  std::filesystem::path path_of(const UniqueFd& fd) const;
  void remember(const UniqueFd& fd, std::filesystem::path path, bool writing = false);
  Fault* fault_for(Op op, const std::filesystem::path& path);

  platform::FileSystem& real_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  using Action = std::pair<PathMatch, std::function<void(const std::filesystem::path&)>>;
  std::vector<Action> open_actions_;
  std::vector<Action> written_actions_;
  std::map<int, std::filesystem::path> paths_;
  std::set<int> writing_;  // the open files made or opened for writing
  int failures_ = 0;
};

// The bytes of a file ("" when it cannot be read).
inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sorted names in a folder, to tell that no temporary file is left.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lav::testsupport
