/*
 * Wraps a real file system and forwards calls to it, while making chosen writes, flushes and
 * renames fail with a given error number and running test actions around opens and closes. Opening
 * a file or folder records its path under the descriptor number, because later calls carry only
 * the descriptor; writing and flushing look the path up to find a matching fault, and closing
 * drops the entry. One mutex guards the path table, the faults, the actions and the failure count.
 * It is not recursive, so helpers that lock it run outside locked blocks.
 */
#include "testsupport/faulty_file_system.hpp"

#include <algorithm>

namespace lav::testsupport {

namespace fs = std::filesystem;

// Searches the last path component only: "data" matches /a/data.bin but not /data/x.
PathMatch name_contains(std::string part) {
  return [part = std::move(part)](const fs::path& p) { return p.filename().string().find(part) != std::string::npos; };
}

// Both sides are resolved, so a folder reached through a symbolic link still matches; the weak
// form also accepts names that do not exist yet. Only direct children match.
PathMatch temp_file_in(fs::path folder) {
  return [folder = fs::weakly_canonical(folder)](const fs::path& p) {
    return fs::weakly_canonical(p).parent_path() == folder && is_temp_file_name(p.filename().string());
  };
}

PathMatch inside(fs::path folder) {
  return [folder = fs::weakly_canonical(folder)](const fs::path& p) {
    const fs::path full = fs::weakly_canonical(p);
    // Compares whole components. For folder /a/b, /a/b/c matches, /a/bc stops at the differing
    // component, and /a/b itself is refused because nothing is left in q.
    auto [f, q] = std::mismatch(folder.begin(), folder.end(), full.begin(), full.end());
    return f == folder.end() && q != full.end();
  };
}

// Fails a single write, the one that brings the fault's count to nth; later matching writes go
// through again.
void FaultyFileSystem::fail_write(PathMatch match, int err, int nth) {
  std::lock_guard<std::mutex> l(mutex_);
  faults_.push_back(Fault{Op::Write, std::move(match), err, nth});
}

// The byte budget is shared by all writes that match. With 10 bytes, a write of 6 passes and
// leaves 4; the next write of 6 stores 4 and fails, and from then on every non-empty one fails.
void FaultyFileSystem::fail_write_after(PathMatch match, std::size_t bytes, int err) {
  std::lock_guard<std::mutex> l(mutex_);
  Fault f{Op::Write, std::move(match), err};
  f.bytes_left = bytes;
  f.after_bytes = true;
  faults_.push_back(std::move(f));
}

void FaultyFileSystem::fail_flush(PathMatch match, int err) {
  std::lock_guard<std::mutex> l(mutex_);
  faults_.push_back(Fault{Op::Flush, std::move(match), err});
}

void FaultyFileSystem::fail_rename(PathMatch match, int err) {
  std::lock_guard<std::mutex> l(mutex_);
  faults_.push_back(Fault{Op::Rename, std::move(match), err});
}

void FaultyFileSystem::on_open_read(PathMatch match, std::function<void(const fs::path&)> action) {
  std::lock_guard<std::mutex> l(mutex_);
  open_actions_.emplace_back(std::move(match), std::move(action));
}

void FaultyFileSystem::on_written(PathMatch match, std::function<void(const fs::path&)> action) {
  std::lock_guard<std::mutex> l(mutex_);
  written_actions_.emplace_back(std::move(match), std::move(action));
}

int FaultyFileSystem::failures() const {
  std::lock_guard<std::mutex> l(mutex_);
  return failures_;
}

fs::path FaultyFileSystem::full_path(const UniqueFd* at, const fs::path& path) const {
  if (at == nullptr || path.is_absolute()) return path;
  std::lock_guard<std::mutex> l(mutex_);
  auto it = paths_.find(at->get());
  // A folder descriptor that was not recorded leaves the path relative.
  return it == paths_.end() ? path : it->second / path;
}

fs::path FaultyFileSystem::path_of(const UniqueFd& fd) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = paths_.find(fd.get());
  return it == paths_.end() ? fs::path() : it->second;
}

// The system reuses descriptor numbers, so a new open overwrites the old path and also clears a
// leftover writing mark, which would otherwise set off written actions for a file opened for
// reading.
void FaultyFileSystem::remember(const UniqueFd& fd, fs::path path, bool writing) {
  std::lock_guard<std::mutex> l(mutex_);
  paths_[fd.get()] = std::move(path);
  if (writing)
    writing_.insert(fd.get());
  else
    writing_.erase(fd.get());
}

// Called with the mutex held.
FaultyFileSystem::Fault* FaultyFileSystem::fault_for(Op op, const fs::path& path) {
  // The first registered match wins, even a counted fault that has already fired, so it hides
  // later ones for the same operation and path.
  for (Fault& f : faults_)
    if (f.op == op && f.match(path)) return &f;
  return nullptr;
}

Result<UniqueFd> FaultyFileSystem::open_read(const UniqueFd* at, const fs::path& path, platform::Links links) {
  LAV_TRY(fd, real_.open_read(at, path, links));
  const fs::path full = full_path(at, path);
  remember(fd, full);
  std::vector<std::function<void(const fs::path&)>> actions;
  {
    std::lock_guard<std::mutex> l(mutex_);
    for (const auto& [match, action] : open_actions_)
      if (match(full)) actions.push_back(action);
  }
  // Runs on copies with the mutex released, so an action may call back into this object. The file
  // is already open, but the caller has not received it yet.
  for (const auto& action : actions) action(full);
  return fd;
}

Result<UniqueFd> FaultyFileSystem::open_folder(const UniqueFd* at, const fs::path& path, platform::Links links) {
  LAV_TRY(fd, real_.open_folder(at, path, links));
  remember(fd, full_path(at, path));
  return fd;
}

Result<UniqueFd> FaultyFileSystem::open_write(const UniqueFd* at, const fs::path& path) {
  LAV_TRY(fd, real_.open_write(at, path));
  remember(fd, full_path(at, path), true);
  return fd;
}

Result<std::optional<UniqueFd>> FaultyFileSystem::create_new(const UniqueFd* at, const fs::path& path,
                                                             std::uint32_t mode) {
  LAV_TRY(fd, real_.create_new(at, path, mode));
  // An empty result has no descriptor to record.
  if (fd) remember(*fd, full_path(at, path), true);
  return fd;
}

Result<platform::TempFile> FaultyFileSystem::create_temp(const fs::path& folder, std::string_view stem) {
  LAV_TRY(made, real_.create_temp(folder, stem));
  remember(made.fd, made.path, true);
  return made;
}

Result<std::size_t> FaultyFileSystem::read(const UniqueFd& fd, char* buf, std::size_t n) {
  return real_.read(fd, buf, n);
}

Status FaultyFileSystem::write_all(const UniqueFd& fd, std::string_view bytes) {
  const fs::path path = path_of(fd);
  std::size_t keep = bytes.size();
  int err = 0;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (Fault* f = fault_for(Op::Write, path)) {
      if (f->after_bytes) {
        // A write that exactly uses up the budget still succeeds.
        if (bytes.size() > f->bytes_left) {
          keep = f->bytes_left;
          err = f->err;
        }
        f->bytes_left -= std::min(f->bytes_left, bytes.size());
      } else if (++f->seen == f->nth) {
        keep = 0;
        err = f->err;
      }
      if (err != 0) ++failures_;
    }
  }
  // The part that fits really reaches the file before the error is returned, leaving a short file
  // as a full disk would.
  if (keep > 0) LAV_TRY_STATUS(real_.write_all(fd, bytes.substr(0, keep)));
  if (err != 0) return system_error(err);
  return {};
}

Status FaultyFileSystem::flush(const UniqueFd& fd) {
  const fs::path path = path_of(fd);
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (Fault* f = fault_for(Op::Flush, path)) {
      ++failures_;
      return system_error(f->err);
    }
  }
  return real_.flush(fd);
}

Status FaultyFileSystem::close(UniqueFd fd) {
  fs::path written;
  std::vector<std::function<void(const fs::path&)>> actions;
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = paths_.find(fd.get());
    // Erasing the mark also tells whether the descriptor was opened for writing.
    if (it != paths_.end() && writing_.erase(fd.get()) > 0) {
      written = it->second;
      for (const auto& [match, action] : written_actions_)
        if (match(written)) actions.push_back(action);
    }
    // Dropped before the real close: afterwards another thread could be given the same number, and
    // its new entry would be lost.
    if (it != paths_.end()) paths_.erase(it);
  }
  Status closed = real_.close(std::move(fd));
  // These run whether or not the close succeeded.
  for (const auto& action : actions) action(written);
  return closed;
}

Result<platform::FileInfo> FaultyFileSystem::info(const UniqueFd& fd) { return real_.info(fd); }

Result<platform::FileInfo> FaultyFileSystem::info(const UniqueFd* at, const fs::path& path, platform::Links links) {
  return real_.info(at, path, links);
}

Result<std::vector<fs::path>> FaultyFileSystem::list_folder(const fs::path& folder) {
  return real_.list_folder(folder);
}

Status FaultyFileSystem::rename(const UniqueFd* at, const fs::path& from, const fs::path& to) {
  const fs::path src = full_path(at, from), dst = full_path(at, to);
  {
    std::lock_guard<std::mutex> l(mutex_);
    Fault* f = fault_for(Op::Rename, src);
    // A fault may match either end of the rename; the source is tried first, and one rename counts
    // as one failure.
    if (!f) f = fault_for(Op::Rename, dst);
    if (f) {
      ++failures_;
      return system_error(f->err);
    }
  }
  return real_.rename(at, from, to);
}

Result<bool> FaultyFileSystem::remove(const UniqueFd* at, const fs::path& path) { return real_.remove(at, path); }

Status FaultyFileSystem::remove_all(const fs::path& path) { return real_.remove_all(path); }

Status FaultyFileSystem::make_folder(const UniqueFd* at, const fs::path& path, std::uint32_t mode) {
  return real_.make_folder(at, path, mode);
}

Status FaultyFileSystem::create_folders(const fs::path& path) { return real_.create_folders(path); }

Status FaultyFileSystem::make_private_folder(const fs::path& path) { return real_.make_private_folder(path); }

}  // namespace lav::testsupport
