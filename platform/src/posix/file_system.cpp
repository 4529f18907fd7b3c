// The file system of a POSIX system.
#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lav {

// Any negative value means no descriptor. The new fd must not be the one already held, which would
// be closed and then kept.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Error 2, for example, gives "No such file or directory (os error 2)".
std::string system_error_text(int err) {
  return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

Unexpected<Error> system_error(int err) { return fail_text(system_error_text(err)); }

// Must come straight after the failed call, before anything else can change errno.
Unexpected<Error> errno_error() { return system_error(errno); }

}  // namespace lav

namespace lav::platform {

namespace fs = std::filesystem;

namespace {

// Without a folder, relative paths resolve against the current directory. An absolute path ignores
// the descriptor in either case.
int at_fd(const UniqueFd* at) { return at ? at->get() : AT_FDCWD; }

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode))
    info.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    info.kind = FileKind::Folder;
  else if (S_ISLNK(st.st_mode))
    info.kind = FileKind::Link;
  // A negative size would turn into a huge unsigned number, so it becomes 0.
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
  // becomes 0644.
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owned_by_user = st.st_uid == ::geteuid();
  info.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.file_number = static_cast<std::uint64_t>(st.st_ino);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.link_count = static_cast<std::uint64_t>(st.st_nlink);
  // The status time also moves on a chmod or a new link, and programs cannot set it back as they
  // can the modification time.
  info.status_changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_ctim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  return info;
}

// O_CLOEXEC is added for every caller, so no descriptor opened here leaks into a started program.
// The mode counts only when flags hold O_CREAT.
Result<UniqueFd> open_at(const UniqueFd* at, const fs::path& path, int flags, mode_t mode = 0) {
  int fd = ::openat(at_fd(at), path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return errno_error();
  return UniqueFd(fd);
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<UniqueFd> open_read(const UniqueFd* at, const fs::path& path, Links links) override {
    // O_NOFOLLOW guards only the last component of the path; links in the folders before it are
    // still followed.
    return open_at(at, path, O_RDONLY | (links == Links::Refuse ? O_NOFOLLOW : 0));
  }

  Result<UniqueFd> open_folder(const UniqueFd* at, const fs::path& path, Links links) override {
    return open_at(at, path, O_RDONLY | O_DIRECTORY | (links == Links::Refuse ? O_NOFOLLOW : 0));
  }

  // There is no O_CREAT, so the file must already exist, and its old content is gone as soon as
  // the open succeeds.
  Result<UniqueFd> open_write(const UniqueFd* at, const fs::path& path) override {
    return open_at(at, path, O_WRONLY | O_TRUNC | O_NOFOLLOW);
  }

  Result<std::optional<UniqueFd>> create_new(const UniqueFd* at, const fs::path& path, std::uint32_t mode) override {
    // O_EXCL makes the check and the creation one step, so of two processes racing for a name only
    // one gets it. The umask still narrows mode.
    int fd = ::openat(at_fd(at), path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (fd < 0) {
      // A taken name, even a dangling link, is an answer and not an error: the Result succeeds
      // with an empty optional.
      if (errno == EEXIST) return std::optional<UniqueFd>();
      return errno_error();
    }
    return std::optional<UniqueFd>(UniqueFd(fd));
  }

  Result<TempFile> create_temp(const fs::path& folder, std::string_view stem) override {
    // mkostemp replaces the six X's in place, so tmpl must be a writable string and holds the real
    // name afterwards.
    std::string tmpl = (folder / ("." + std::string(stem) + ".XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno_error();
    // Keep the permissions an ordinary new file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // With a umask of 022 the file now has mode 0644 in place of mkostemp's 0600.
    return TempFile{UniqueFd(fd), fs::path(tmpl)};
  }

  Result<std::size_t> read(const UniqueFd& fd, char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd.get(), buf, n);
      // May be fewer than n bytes; 0 for a nonzero n means the end of the file.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return errno_error();
    }
  }

  Status write_all(const UniqueFd& fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      // write() may take only part of the bytes, so the rest goes round again. After an error,
      // some of them may already be in the file.
      ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error();
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Status flush(const UniqueFd& fd) override {
    if (::fsync(fd.get()) != 0) return errno_error();
    return {};
  }

  Status close(UniqueFd fd) override {
    // The descriptor is released before the result is known, so the destructor cannot close it a
    // second time. After a failed close the number may already belong to another file.
    if (::close(fd.release()) != 0) return errno_error();
    return {};
  }

  Result<FileInfo> info(const UniqueFd& fd) override {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return errno_error();
    return info_of(st);
  }

  Result<FileInfo> info(const UniqueFd* at, const fs::path& path, Links links) override {
    struct stat st{};
    if (::fstatat(at_fd(at), path.c_str(), &st, links == Links::Refuse ? AT_SYMLINK_NOFOLLOW : 0) != 0)
      return errno_error();
    return info_of(st);
  }

  // The lock belongs to this open of the file and lasts until its last descriptor is closed, so
  // the caller must keep fd. A second open of the same file conflicts even within one process.
  Result<bool> try_lock(const UniqueFd& fd) override {
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return errno_error();
    }
  }

  // Entries come in the order readdir gives, unsorted, hidden ones included, each with folder in
  // front.
  Result<std::vector<fs::path>> list_folder(const fs::path& folder) override {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return errno_error();
    std::vector<fs::path> out;
    while (const struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      out.push_back(folder / name);
    }
    ::closedir(d);
    return out;
  }

  // Both names resolve against the same folder, and an existing file at the target is replaced in
  // one step.
  Status rename(const UniqueFd* at, const fs::path& from, const fs::path& to) override {
    if (::renameat(at_fd(at), from.c_str(), at_fd(at), to.c_str()) != 0) return errno_error();
    return {};
  }

  Result<bool> remove(const UniqueFd* at, const fs::path& path) override {
    // With flags 0 this does not remove folders. A name already gone gives false, not an error.
    if (::unlinkat(at_fd(at), path.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    return errno_error();
  }

  Status remove_all(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return system_error(ec.value());
    return {};
  }

  Status make_folder(const UniqueFd* at, const fs::path& path, std::uint32_t mode) override {
    // An existing name counts as success, and its mode is left as it is.
    if (::mkdirat(at_fd(at), path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno_error();
    return {};
  }

  Status create_folders(const fs::path& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return system_error(ec.value());
    return {};
  }

  Status make_private_folder(const fs::path& path) override {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno_error();
    struct stat st{};
    // lstat looks at the name itself, so a link to a folder fails the S_ISDIR test below. The
    // check runs for a fresh folder as well as one that was there.
    if (::lstat(path.c_str(), &st) != 0) return errno_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return system_error(EACCES);
    // Ours, so only we can widen it: narrow it back to the user alone.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return errno_error();
    return {};
  }

  std::uint64_t user_id() override { return static_cast<std::uint64_t>(::geteuid()); }
  std::uint64_t process_id() override { return static_cast<std::uint64_t>(::getpid()); }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem instance;
  return instance;
}

Result<std::FILE*> read_stream(UniqueFd fd) {
  // fdopen takes the descriptor over only on success, so it is released after the check; on
  // failure fd still closes it. On success the caller owes an fclose.
  std::FILE* f = ::fdopen(fd.get(), "rb");
  if (f == nullptr) return errno_error();
  fd.release();
  return f;
}

}  // namespace lav::platform
