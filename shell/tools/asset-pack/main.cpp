// lavrato-asset-pack UI_FOLDER OUTPUT.cpp: writes the table of the stored
// pages, compiled into the program, from every file under UI_FOLDER.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "asset_pack.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lavrato-asset-pack UI_FOLDER OUTPUT.cpp\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<lav::asset_pack::SourceFile> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto bytes = lav::read_file_within(it->path(), std::numeric_limits<std::size_t>::max());
    if (!bytes) {
      std::fprintf(stderr, "lavrato-asset-pack: %s: %s\n", it->path().c_str(), bytes.error().text.c_str());
      return 1;
    }
    files.push_back({"/" + it->path().lexically_relative(root).generic_string(), std::move(**bytes)});
  }
  if (ec) {
    std::fprintf(stderr, "lavrato-asset-pack: %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (auto st = lav::write_file_atomic(argv[2], lav::asset_pack::table_source(files)); !st) {
    std::fprintf(stderr, "lavrato-asset-pack: %s: %s\n", argv[2], st.error().text.c_str());
    return 1;
  }
  return 0;
}
