// Private temporary folders, written without ever following a link.
#include "app/temp_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/files.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// The root's path; nothing is created.
Result<fs::path> root_path() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail_text(ec.message());
  return tmp / ("lavrato-" + std::to_string(static_cast<unsigned long>(geteuid())));
}

// A folder owned by the user, not a link.
bool is_own_folder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == geteuid(); }


// Opens (creating when missing) the folder `name` inside `parent`, refusing
// a link in its place.
Result<UniqueFd> open_subfolder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return fail_text(system_error_text(errno));
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_text(system_error_text(errno));
  return UniqueFd(fd);
}

// Needs at least two characters before it reads c[1]. "C:" and "C:notes.txt" both match, while "C"
// and "1:" do not.
bool is_drive(std::string_view c) {
  return c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

}  // namespace

// An existing entry passes `mkdir` as EEXIST, so the `lstat` after it decides what stands there.
// `lstat` describes a link itself, so a link in the root's place fails the folder test and gives
// EACCES.
Result<fs::path> private_temp_root() {
  LAV_TRY(root, root_path());
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return fail_text(system_error_text(errno));
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return fail_text(system_error_text(errno));
  if (!is_own_folder(st)) return fail_text(system_error_text(EACCES));
  // Ours, so only we can widen it: narrow it back to the user alone.
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) return fail_text(system_error_text(errno));
  return root;
}

// Splits at both kinds of slash and drops "..", rather than resolving it: "C:\a\..\b/c.txt" gives
// a, b, c.txt. The result can be empty, as for "../", and write_private_file answers that with
// EISDIR.
std::vector<std::string> plain_components(std::string_view name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool first = true;
  // With `<=`, an empty name or one ending in a separator gets a last round with an empty piece,
  // which is dropped. After the final piece `start` is size() + 1, which ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view c = name.substr(start, end - start);
    if (first && is_drive(c)) c.remove_prefix(2);
    first = false;
    if (!c.empty() && c != "." && c != "..") out.emplace_back(c);
    start = end + 1;
  }
  return out;
}

// Walks down one folder at a time, opening each relative to its parent's descriptor. O_NOFOLLOW
// checks just the last part of a path, so a component must be a single name, as plain_components
// yields. `source` fills up to the size it is given and returns the count, with 0 for the end.
Result<fs::path> write_private_file(std::string_view folder, const std::vector<std::string>& components,
                                    const ChunkSource& source) {
  if (components.empty()) return fail_text(system_error_text(EISDIR));
  LAV_TRY(root, private_temp_root());
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail_text(system_error_text(errno));
  fs::path target = root / std::string(folder);
  {
    LAV_TRY(sub, open_subfolder(dir.get(), std::string(folder)));
    dir = std::move(sub);
  }
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    LAV_TRY(sub, open_subfolder(dir.get(), components[i]));
    dir = std::move(sub);
    target /= components[i];
  }
  const std::string& leaf = components.back();
  target /= leaf;
  // A file of the same name is replaced; whatever stands there (a link
  // included) is removed, never written through.
  if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return fail_text(system_error_text(errno));
  // O_EXCL makes the open fail if something takes the name again after the unlink, so the bytes go
  // into a file created by this very call.
  UniqueFd out(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail_text(system_error_text(errno));
  auto drop = [&](Error e) -> Result<fs::path> {
    out.reset();
    ::unlinkat(dir.get(), leaf.c_str(), 0);
    return fail(std::move(e));
  };
  std::string buf(1 << 16, '\0');
  for (;;) {
    auto n = source(buf.data(), buf.size());
    if (!n) return drop(n.error());
    if (*n == 0) break;
    std::size_t put = 0;
    // `write` may take fewer bytes than offered, so `put` moves by what was taken and the rest is
    // offered again. An interrupted call is retried from the same place.
    while (put < *n) {
      ssize_t w = ::write(out.get(), buf.data() + put, *n - put);
      if (w < 0) {
        if (errno == EINTR) continue;
        return drop(Error{system_error_text(errno)});
      }
      put += static_cast<std::size_t>(w);
    }
  }
  // `close` can report a late write failure, so it counts as one. `release` gives up ownership
  // first, so the descriptor is not closed twice, and errno is saved before `unlinkat` can change
  // it.
  if (::close(out.release()) != 0) {
    int err = errno;
    ::unlinkat(dir.get(), leaf.c_str(), 0);
    return fail_text(system_error_text(err));
  }
  return target;
}

// Serves `bytes` in slices: 100000 bytes go out as 65536, then 34464, then 0, which ends the copy.
// An empty view returns 0 at once and leaves an empty file.
Result<fs::path> write_private_file(std::string_view folder, const std::vector<std::string>& components,
                                    std::string_view bytes) {
  std::size_t pos = 0;
  return write_private_file(folder, components, [&](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min(n, bytes.size() - pos);
    std::copy_n(bytes.data() + pos, k, buf);
    pos += k;
    return k;
  });
}

// Best effort: a missing or foreign root is left alone, and an error in one folder does not keep
// the next from being cleared.
void clear_temp_folders() {
  auto root = root_path();
  if (!root) return;
  struct stat st {};
  if (::lstat(root->c_str(), &st) != 0 || !is_own_folder(st)) return;
  for (const char* name : {kMediaTempFolder, kViewTempFolder}) {
    std::error_code ec;
    fs::remove_all(*root / name, ec);  // removes links themselves, never their targets
  }
}

}  // namespace lav
