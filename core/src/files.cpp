/*
 * Wraps the POSIX file calls so that failures come back as values carrying the system's message.
 * Reading is bounded by a size limit. Writing goes through replace_file, which prepares a
 * temporary file beside the target and renames it into place, so a reader finds either the old
 * content or the new; write_file_atomic is that same path with a ready-made buffer.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/text.hpp"

namespace lav {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string system_error_text(int err) {
  return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

namespace {

// Reads errno at the moment of the call, so nothing that could change it may run between the
// failing call and this one.
Unexpected<Error> errno_error() { return fail_text(system_error_text(errno)); }

bool write_all(int fd, std::string_view bytes) {
  // write may accept only part of the data, so the accepted part is dropped and the rest tried
  // again. A call interrupted by a signal is repeated.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_error();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return errno_error();
  // Opening a folder for reading succeeds on Linux, so it has to be refused explicitly.
  if (S_ISDIR(st.st_mode)) return fail_text(system_error_text(EISDIR));
  std::string out;
  if (st.st_size > 0) {
    // Rejects a large file before reading anything. The reported size can be 0 or out of date, so
    // the loop below checks the limit again on the bytes received; exactly max_bytes is still
    // accepted.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
      return fail_text("arquivo grande demais para ser lido: " + path_text(path));
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)
      return fail_text("arquivo grande demais para ser lido: " + path_text(path));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// write receives the path of an existing empty file and must have finished with it when it
// returns. If any step up to the rename fails, the temporary file is removed and the target keeps
// its old content.
Status replace_file(const std::filesystem::path& target,
                    const std::function<Status(const std::filesystem::path& temp)>& write) {
  // The temporary file shares the target's folder because rename cannot cross file systems. A bare
  // file name has no parent, hence ".".
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkostemp replaces the six X characters inside tmpl itself, so tmpl holds the real name
  // afterwards.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno_error();
  // Keep the permissions an ordinary new file would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  const std::filesystem::path temp(tmpl);
  auto discard = [&](Error e) {
    ::unlink(tmpl.c_str());
    return fail(std::move(e));
  };
  if (Status written = write(temp); !written) return discard(std::move(written).error());
  // The writer may have replaced the file by its own (as libzip does), so
  // open it again to flush what is there now.
  UniqueFd f(::open(tmpl.c_str(), O_RDONLY | O_CLOEXEC));
  // Flushing comes before the rename; otherwise a crash could leave the new name pointing at
  // incomplete data. The Error is built before discard calls unlink, which could overwrite errno.
  if (f.get() < 0 || ::fsync(f.get()) != 0) return discard(Error{system_error_text(errno)});
  if (::rename(tmpl.c_str(), target.c_str()) != 0) return discard(Error{system_error_text(errno)});
  // Make the rename itself durable.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The target is already replaced here, so a failed flush of the folder is not reported.
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return replace_file(path, [&](const std::filesystem::path& temp) -> Status {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    // release gives up ownership so that close runs once and its result can be checked, as some
    // write errors appear only then. The || chain stops at the first failure and leaves errno from
    // that step.
    if (fd.get() < 0 || !write_all(fd.get(), bytes) || ::close(fd.release()) != 0) return errno_error();
    return {};
  });
}

// Creates missing parents too; a folder that already exists counts as success.
Status create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail_text(system_error_text(ec.value()));
  return {};
}

std::string path_text(const std::filesystem::path& p) { return decode_utf8_lossy(p.native(), false); }

}  // namespace lav
