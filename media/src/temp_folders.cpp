// Private temporary folders, written without ever following a link.
#include "media/temp_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/media_name.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"

namespace lav {

namespace fs = std::filesystem;
using platform::file_system;
using platform::Links;

namespace {

// The root's path; nothing is created.
Result<fs::path> root_path() {
  LAV_TRY(tmp, platform::system_temp_dir());
  return tmp / ("lavrato-" + std::to_string(file_system().user_id()));
}

// Opens (creating when missing) the folder `name` inside `parent`, refusing
// a link in its place.
Result<UniqueFd> open_subfolder(const UniqueFd& parent, const std::string& name) {
  LAV_TRY_STATUS(file_system().make_folder(&parent, name, 0700));
  return file_system().open_folder(&parent, name, Links::Refuse);
}

}  // namespace

Result<fs::path> private_temp_root() {
  LAV_TRY(root, root_path());
  LAV_TRY_STATUS(file_system().make_private_folder(root));
  return root;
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

void clear_temp_folders() {
  auto root = root_path();
  if (!root) return;
  auto info = file_system().info(nullptr, *root, Links::Refuse);
  if (!info || info->kind != platform::FileKind::Folder || !info->owned_by_user) return;
  for (const char* name : {kMediaTempFolder, kViewTempFolder})
    (void)file_system().remove_all(*root / name);  // removes links themselves, never their targets
}

}  // namespace lav
