// Private temporary folders, one per running instance, written without ever
// following a link.
#include "media/temp_folders.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/digest.hpp"
#include "core/media_name.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

namespace lav {

namespace fs = std::filesystem;
using platform::file_system;
using platform::FileKind;
using platform::Links;

namespace {

// 128 random bits, as hexadecimal digits.
constexpr std::size_t kSuffixDigits = 32;

std::string instance_prefix() { return "lavrato-" + std::to_string(file_system().user_id()) + "-"; }

// Whether the name is that of an instance's folder of this user.
bool is_instance_name(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kSuffixDigits) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::string> random_suffix() {
  std::array<std::uint8_t, kSuffixDigits / 2> bytes{};
  LAV_TRY_STATUS(platform::fill_random(bytes));
  return hex_lower(bytes);
}

// A folder only the user may enter: ours, mode 0700, not a link.
bool is_private_folder(const platform::FileInfo& info) {
  return info.kind == FileKind::Folder && info.owned_by_user && (info.mode & 0777) == 0700;
}

// The instance's folder, held open and locked while the instance lives.
struct Instance {
  fs::path base;
  fs::path path;
  UniqueFd folder;
  std::uint64_t file_number = 0;
};

struct InstanceSlot {
  std::mutex mutex;
  std::optional<Instance> current;
};

InstanceSlot& instance_slot() {
  static InstanceSlot* slot = new InstanceSlot;  // lives until the process ends
  return *slot;
}

// Whether the path still names the folder that was opened (`file_number`).
bool still_names(const fs::path& path, std::uint64_t file_number, bool require_private) {
  auto info = file_system().info(nullptr, path, Links::Refuse);
  if (!info || info->kind != FileKind::Folder || info->file_number != file_number) return false;
  return !require_private || is_private_folder(*info);
}

// Makes a folder under a fresh random name, takes its lock and checks that
// the name still names it (a gone instance's folder being removed by
// another instance never becomes ours).
Result<Instance> make_instance(const fs::path& base) {
  auto& disk = file_system();
  const std::string prefix = instance_prefix();
  Error last{system_error_text(EEXIST)};
  for (int attempt = 0; attempt < 8; ++attempt) {
    LAV_TRY(suffix, random_suffix());
    const fs::path path = base / (prefix + suffix);
    // Made with mode 0700, or refused when something not ours stands there
    // (then another name is tried).
    if (Status made = disk.make_private_folder(path); !made) {
      last = std::move(made).error();
      continue;
    }
    auto opened = disk.open_folder(nullptr, path, Links::Refuse);
    if (!opened) return fail(opened.error());
    UniqueFd folder = std::move(*opened);
    LAV_TRY(info, disk.info(folder));
    if (!is_private_folder(info)) {
      last = Error{system_error_text(EACCES)};
      continue;
    }
    LAV_TRY(locked, disk.try_lock(folder));
    if (!locked || !still_names(path, info.file_number, true)) continue;
    return Instance{base, path, std::move(folder), info.file_number};
  }
  return fail(last);
}

void clear_stale_in(const fs::path& base, const std::optional<fs::path>& own) {
  auto& disk = file_system();
  auto entries = disk.list_folder(base);
  if (!entries) return;
  const std::string prefix = instance_prefix();
  for (const fs::path& path : *entries) {
    if (!is_instance_name(path.filename().string(), prefix) || (own && path == *own)) continue;
    auto folder = disk.open_folder(nullptr, path, Links::Refuse);  // a link is never followed
    if (!folder) continue;
    auto info = disk.info(*folder);
    if (!info || info->kind != FileKind::Folder || !info->owned_by_user) continue;
    // A living instance holds its lock; ours is held while the folder goes,
    // so that no new instance takes it meanwhile.
    auto locked = disk.try_lock(*folder);
    if (!locked || !*locked || !still_names(path, info->file_number, false)) continue;
    (void)disk.remove_all(path);  // removes links themselves, never their targets
  }
}

// Opens (creating when missing) the folder `name` inside `parent`, refusing
// a link in its place.
Result<UniqueFd> open_subfolder(const UniqueFd& parent, const std::string& name) {
  LAV_TRY_STATUS(file_system().make_folder(&parent, name, 0700));
  return file_system().open_folder(&parent, name, Links::Refuse);
}

}  // namespace

Result<fs::path> temp_base_folder() {
  if (auto runtime = platform::user_runtime_dir()) return *runtime;
  return platform::system_temp_dir();
}

Result<fs::path> private_temp_root() {
  LAV_TRY(base, temp_base_folder());
  InstanceSlot& slot = instance_slot();
  std::lock_guard<std::mutex> l(slot.mutex);
  if (slot.current) {
    Instance& now = *slot.current;
    if (now.base == base && still_names(now.path, now.file_number, true)) return now.path;
    // Moved elsewhere, gone, or no longer private: a folder of ours still
    // standing there is emptied away, and a new one made.
    if (still_names(now.path, now.file_number, false)) (void)file_system().remove_all(now.path);
    slot.current.reset();
  }
  LAV_TRY(made, make_instance(base));
  slot.current = std::move(made);
  return slot.current->path;
}

std::vector<std::string> plain_components(std::string_view name) { return parse_media_name(name).parts; }

Result<fs::path> write_private_file(std::string_view folder, const std::vector<std::string>& components,
                                    const ChunkSource& source) {
  if (components.empty()) return system_error(EISDIR);
  LAV_TRY(root, private_temp_root());
  auto& disk = file_system();
  LAV_TRY(dir, disk.open_folder(nullptr, root, Links::Refuse));
  fs::path target = root / std::string(folder);
  {
    LAV_TRY(sub, open_subfolder(dir, std::string(folder)));
    dir = std::move(sub);
  }
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    LAV_TRY(sub, open_subfolder(dir, components[i]));
    dir = std::move(sub);
    target /= components[i];
  }
  const std::string& leaf = components.back();
  target /= leaf;
  // A file of the same name is replaced; whatever stands there (a link
  // included) is removed, never written through.
  LAV_TRY_STATUS(disk.remove(&dir, leaf));
  LAV_TRY(created, disk.create_new(&dir, leaf, 0600));
  if (!created) return system_error(EEXIST);
  UniqueFd out = std::move(*created);
  auto drop = [&](Error e) -> Result<fs::path> {
    out.reset();
    (void)disk.remove(&dir, leaf);
    return fail(std::move(e));
  };
  std::string buf(1 << 16, '\0');
  for (;;) {
    auto n = source(buf.data(), buf.size());
    if (!n) return drop(n.error());
    if (*n == 0) break;
    if (Status put = disk.write_all(out, std::string_view(buf.data(), *n)); !put) return drop(std::move(put).error());
  }
  if (Status closed = disk.close(std::move(out)); !closed) {
    (void)disk.remove(&dir, leaf);
    return fail(std::move(closed).error());
  }
  return target;
}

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

void clear_stale_temp_folders() {
  auto base = temp_base_folder();
  if (!base) return;
  std::optional<fs::path> own;
  {
    InstanceSlot& slot = instance_slot();
    std::lock_guard<std::mutex> l(slot.mutex);
    if (slot.current) own = slot.current->path;
  }
  clear_stale_in(*base, own);
}

void clear_temp_folders() {
  std::optional<Instance> mine;
  {
    InstanceSlot& slot = instance_slot();
    std::lock_guard<std::mutex> l(slot.mutex);
    mine = std::move(slot.current);
    slot.current.reset();
  }
  // Removed while still locked, then let go.
  if (mine && still_names(mine->path, mine->file_number, false)) (void)file_system().remove_all(mine->path);
  mine.reset();
  clear_stale_temp_folders();
}

}  // namespace lav
