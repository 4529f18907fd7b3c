#include "platform/files.hpp"

#include <cerrno>
#include <chrono>
#include <random>

namespace lav {

namespace fs = std::filesystem;
using platform::file_system;

Result<std::optional<std::string>> read_file_within(const fs::path& path, std::size_t max_bytes) {
  auto& disk = file_system();
  LAV_TRY(fd, disk.open_read(nullptr, path, platform::Links::Follow));
  LAV_TRY(info, disk.info(fd));
  if (info.kind == platform::FileKind::Folder) return system_error(EISDIR);
  std::string out;
  if (info.size > 0) {
    if (info.size > max_bytes) return std::optional<std::string>();
    out.reserve(static_cast<std::size_t>(info.size));
  }
  char buf[1 << 16];
  for (;;) {
    LAV_TRY(n, disk.read(fd, buf, sizeof buf));
    if (n == 0) break;
    if (out.size() + n > max_bytes) return std::optional<std::string>();
    out.append(buf, n);
  }
  return std::optional<std::string>(std::move(out));
}

namespace {

// create_temp names its file "." + stem + "." + six letters or digits.
constexpr std::string_view kTempStem = "lavrato";
constexpr std::string_view kTempPrefix = ".lavrato.";
constexpr std::size_t kTempSuffix = 6;
constexpr std::size_t kTempNameSize = kTempPrefix.size() + kTempSuffix;

// Taken while the program loads: a temporary last written before it cannot
// be one this process is making. File times are coarser than the clock, so a
// file counts as older only by a margin.
const std::chrono::system_clock::time_point process_start = std::chrono::system_clock::now();
constexpr std::chrono::seconds kTimeMargin{2};

bool is_suffix(std::string_view s) {
  if (s.size() != kTempSuffix) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Whether the lock of the file is free: false when it is held, or the file
// cannot be opened (then it is left alone); none when there is no such file.
std::optional<bool> unlocked(const fs::path& path) {
  auto& disk = file_system();
  auto fd = disk.open_read(nullptr, path, platform::Links::Refuse);
  if (!fd) {
    if (auto info = disk.info(nullptr, path, platform::Links::Refuse); !info) return std::nullopt;
    return false;
  }
  auto free = disk.try_lock(*fd);
  return free && *free;
}

bool is_abandoned(const fs::path& path) {
  auto& disk = file_system();
  auto info = disk.info(nullptr, path, platform::Links::Refuse);
  if (!info || info->kind != platform::FileKind::Regular || info->modified >= process_start - kTimeMargin) return false;
  const std::string name = path.filename().string();
  if (name.size() == kTempNameSize) return unlocked(path).value_or(false);
  // A library's temporary: alive while the one of ours it is named after is.
  return unlocked(path.parent_path() / name.substr(0, kTempNameSize)).value_or(true);
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() < kTempNameSize) return false;
  if (!is_suffix(name.substr(kTempPrefix.size(), kTempSuffix))) return false;
  std::string_view rest = name.substr(kTempNameSize);
  return rest.empty() || (rest.front() == '.' && is_suffix(rest.substr(1)));
}

std::string new_temp_file_name() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name(kTempPrefix);
  for (std::size_t i = 0; i < kTempSuffix; ++i) name.push_back(kChars[rng() % (sizeof kChars - 1)]);
  return name;
}

void remove_stale_temp_files(const fs::path& folder, bool deep) {
  auto& disk = file_system();
  auto listed = disk.list_folder(folder);
  if (!listed) return;
  for (const fs::path& p : *listed) {
    if (deep) {
      auto info = disk.info(nullptr, p, platform::Links::Refuse);
      if (info && info->kind == platform::FileKind::Folder) remove_stale_temp_files(p, true);
    }
    if (is_temp_file_name(p.filename().string()) && is_abandoned(p)) (void)disk.remove(nullptr, p);
  }
}

Status replace_file(const fs::path& target, const std::function<Status(const fs::path& temp)>& write) {
  auto& disk = file_system();
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  remove_stale_temp_files(dir);
  // The name of the temporary owes nothing to the target's: any name the
  // file system takes for the target can be written.
  LAV_TRY(made, disk.create_temp(dir, kTempStem));
  // Kept open and locked while the temporary lives, so that no cleaner
  // takes it for abandoned.
  struct Held {
    platform::FileSystem& disk;
    UniqueFd fd;
    ~Held() { (void)disk.close(std::move(fd)); }
  } held{disk, std::move(made.fd)};
  (void)disk.try_lock(held.fd);
  const fs::path temp = std::move(made.path);
  auto discard = [&](Error e) {
    (void)disk.remove(nullptr, temp);
    return fail(std::move(e));
  };
  if (Status written = write(temp); !written) return discard(std::move(written).error());
  {
    // The writer may have replaced the file by its own (as libzip does), so
    // open it again to flush what is there now; lock that one too.
    auto reopened = disk.open_read(nullptr, temp, platform::Links::Follow);
    if (!reopened) return discard(std::move(reopened).error());
    (void)disk.try_lock(*reopened);
    if (Status flushed = disk.flush(*reopened); !flushed) return discard(std::move(flushed).error());
    if (Status moved = disk.rename(nullptr, temp, target); !moved) return discard(std::move(moved).error());
  }
  // Make the rename itself durable.
  if (auto folder = disk.open_folder(nullptr, dir, platform::Links::Follow)) (void)disk.flush(*folder);
  return {};
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  return replace_file(path, [&](const fs::path& temp) -> Status {
    auto& disk = file_system();
    LAV_TRY(fd, disk.open_write(nullptr, temp));
    LAV_TRY_STATUS(disk.write_all(fd, bytes));
    return disk.close(std::move(fd));
  });
}

Status create_folders(const fs::path& dir) { return file_system().create_folders(dir); }

bool folder_exists(const fs::path& path) {
  auto info = file_system().info(nullptr, path, platform::Links::Follow);
  return info && info->kind == platform::FileKind::Folder;
}

bool regular_file_exists(const fs::path& path) {
  auto info = file_system().info(nullptr, path, platform::Links::Follow);
  return info && info->kind == platform::FileKind::Regular;
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  auto info = file_system().info(nullptr, path, platform::Links::Follow);
  if (!info || info->kind != platform::FileKind::Regular) return std::nullopt;
  return info->size;
}

}  // namespace lav
