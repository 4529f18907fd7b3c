#pragma once
// Building a ZIP archive for a test with libzip, entry by entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace lav::testsupport {

struct ZipItem {
  std::string name;
  std::string bytes;
  bool encrypted = false;  // AES-256 with the password "senha"
  bool symlink = false;    // Unix mode of a symbolic link
};

// Replaces whatever is at `path` by an archive of the items, in order,
// names flagged UTF-8, each with libzip's default compression.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  std::filesystem::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const ZipItem& it : items) {
    // libzip takes no buffer of an empty entry, and so would not free it.
    char* copy = nullptr;
    if (!it.bytes.empty()) {
      copy = static_cast<char*>(std::malloc(it.bytes.size()));
      std::memcpy(copy, it.bytes.data(), it.bytes.size());
    }
    zip_source_t* src = zip_source_buffer(z, copy, it.bytes.size(), 1);
    zip_int64_t idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0);
    const auto i = static_cast<zip_uint64_t>(idx);
    if (it.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(z, i, ZIP_EM_AES_256, "senha"), 0);
    }
    if (it.symlink) {
      ASSERT_EQ(zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16), 0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

}  // namespace lav::testsupport
