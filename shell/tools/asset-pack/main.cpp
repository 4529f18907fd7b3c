// lavrato-asset-pack UI_FOLDER PAGE_SCRIPT OUTPUT.cpp: writes the table of
// the stored pages, compiled into the program, from every file under
// UI_FOLDER, with the bridge's page script PAGE_SCRIPT beside them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "asset_pack.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace {

// Every regular file under `dir` (a link to a file is followed, a link to a
// folder is not); false, with the fault told, at the first that cannot be read.
bool collect(const fs::path& root, const fs::path& dir, std::vector<lav::asset_pack::SourceFile>& files) {
  auto& disk = lav::platform::file_system();
  auto entries = disk.list_folder(dir);
  if (!entries) {
    std::fprintf(stderr, "lavrato-asset-pack: %s: %s\n", dir.c_str(), entries.error().text.c_str());
    return false;
  }
  for (const fs::path& p : *entries) {
    auto entry = disk.info(nullptr, p, lav::platform::Links::Refuse);
    if (entry && entry->kind == lav::platform::FileKind::Folder) {
      if (!collect(root, p, files)) return false;
      continue;
    }
    if (!lav::regular_file_exists(p)) continue;
    auto bytes = lav::read_file_within(p, std::numeric_limits<std::size_t>::max());
    if (!bytes) {
      std::fprintf(stderr, "lavrato-asset-pack: %s: %s\n", p.c_str(), bytes.error().text.c_str());
      return false;
    }
    files.push_back({"/" + p.lexically_relative(root).generic_string(), std::move(**bytes)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lavrato-asset-pack UI_FOLDER PAGE_SCRIPT OUTPUT.cpp\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<lav::asset_pack::SourceFile> files;
  if (!collect(root, root, files)) return 1;
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  auto script = lav::read_file_within(argv[2], std::numeric_limits<std::size_t>::max());
  if (!script) {
    std::fprintf(stderr, "lavrato-asset-pack: %s: %s\n", argv[2], script.error().text.c_str());
    return 1;
  }
  if (auto st = lav::write_file_atomic(argv[3], lav::asset_pack::table_source(files, **script)); !st) {
    std::fprintf(stderr, "lavrato-asset-pack: %s: %s\n", argv[3], st.error().text.c_str());
    return 1;
  }
  return 0;
}
