/*
 * Builds small exports in a fresh temporary folder and checks what the media lookup hands back
 * from them. An origin is either a plain folder or a zip archive, and the tests put the same kinds
 * of question to both: which entry a name picks, how a miss reads, and what happens to links,
 * encrypted entries and rewritten archives. Content is compared rather than paths, so every
 * fixture file carries bytes that tell which one was chosen. Tests that need files share one
 * fixture, which creates the folder before each test and deletes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "app/media_fetch.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

// One archive entry to write. A name ending in a slash makes a folder entry; for a symlink the
// bytes are the link's target.
struct ZipItem {
  std::string name;
  std::string bytes;
  bool encrypted = false;
  bool symlink = false;
};

// Entries keep the order of the list, which the lookups depend on when two share a last component.
// A failed ASSERT leaves only this helper, so the calling test goes on and fails at its own
// checks.
void write_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const ZipItem& it : items) {
    // libzip reads the buffer when the archive is closed, not when the source is made, so it needs
    // a heap copy. The last argument of zip_source_buffer hands that copy over to be released with
    // free, hence malloc. The extra byte keeps the request above zero for empty entries.
    char* copy = static_cast<char*>(std::malloc(it.bytes.size() + 1));
    std::memcpy(copy, it.bytes.data(), it.bytes.size());
    zip_source_t* src = zip_source_buffer(z, copy, it.bytes.size(), 1);
    zip_int64_t idx = zip_file_add(z, it.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0);
    if (it.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(z, idx, ZIP_EM_AES_256, "senha"), 0);
    }
    if (it.symlink) {
      // For Unix entries the file mode sits in the upper 16 bits of the external attributes;
      // S_IFLNK there is what marks the entry as a link.
      ASSERT_EQ(zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16), 0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

class MediaFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lavrato-media-XXXXXX";
    root_ = mkdtemp(tmpl);
    folder_ = root_ / "export";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Folds content and failure into one string, so a table row can state either outcome. The "ERR:"
  // prefix keeps an error from passing for content.
  std::string get(const fs::path& origin, std::string_view name) {
    auto r = resolve_media(origin, name);
    return r ? *r : "ERR:" + r.error().text;
  }
  fs::path root_, folder_;
};

// Only ASCII letters are lowered, so "É" and "é" stay different names. Two names with the same
// last component match when one of them has no folder to contradict, as "a/x.jpg" and "x.jpg" do,
// but "ax.jpg" is not a match for "x.jpg".
TEST(MediaNames, NormalFormAndEntryMatching) {
  EXPECT_EQ(normalize_media_name("WhatsApp Chat\\IMG-ÇÃ.JPG"), "whatsapp chat/img-ÇÃ.jpg");
  EXPECT_EQ(normalize_media_name("./A b"), "./a b");
  struct Case {
    const char* entry;
    const char* media;
    bool match;
  } cases[] = {
      {"a/x.jpg", "x.jpg", true},      {"b/x.jpg", "x.jpg", true},   {"x.jpg", "fotos\\X.JPG", true},
      {"a/b/x.jpg", "b/x.jpg", true},  {"a/x.jpg", "a/y.jpg", false}, {"a/É.jpg", "a/é.jpg", false},
      {"dir/", "x.jpg", false},        {"ax.jpg", "x.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zip_entry_matches(c.entry, c.media), c.match) << c.entry << " ~ " << c.media;
}

// Leading components are dropped until something fits: "z/a/b/c.jpg" is absent, then "a/b/c.jpg"
// is found. "../secret.key" shrinks to "secret.key", which the export lacks, so the file one level
// up is not reached. A folder such as "sub" does not count as a find.
TEST_F(MediaFetch, FolderCandidates) {
  put(folder_ / "x.jpg", "top");
  put(folder_ / "a" / "b" / "c.jpg", "deep");
  put(root_ / "secret.key", "secret");
  fs::create_directories(folder_ / "sub");
  struct Case {
    const char* name;
    std::string expect;
  } cases[] = {
      {"fotos/x.jpg", "top"},      {"../x.jpg", "top"},          {"a//x.jpg", "top"},
      {"/x.jpg", "top"},           {"a\\b\\c.jpg", "deep"},      {"z/a/b/c.jpg", "deep"},
      {"sub", "ERR:mídia não encontrada: sub"},                  {"", "ERR:mídia não encontrada: "},
      {"../secret.key", "ERR:mídia não encontrada: ../secret.key"},
      {"C:/x.jpg", "top"},  // the drive part is passed over, then x.jpg is tried
  };
  for (const Case& c : cases) EXPECT_EQ(get(folder_, c.name), c.expect) << c.name;
}

// A link inside the export may point anywhere; only files inside count.
TEST_F(MediaFetch, FolderLinksMustStayInside) {
  put(root_ / "secret.key", "secret");
  put(folder_ / "real.jpg", "real");
  fs::create_symlink(root_ / "secret.key", folder_ / "leak.jpg");
  fs::create_symlink(root_, folder_ / "up");
  fs::create_symlink(folder_ / "real.jpg", folder_ / "alias.jpg");
  EXPECT_EQ(get(folder_, "leak.jpg"), "ERR:mídia não encontrada: leak.jpg");
  EXPECT_EQ(get(folder_, "up/secret.key"), "ERR:mídia não encontrada: up/secret.key");
  EXPECT_EQ(get(folder_, "alias.jpg"), "real");
  EXPECT_FALSE(media_path_in_folder(folder_, "leak.jpg"));
}

// "x.jpg" fits both "a/x.jpg" and "b/x.jpg", and the earlier entry wins; spelling out "b/x.jpg"
// reaches the second.
TEST_F(MediaFetch, ArchiveLookups) {
  fs::path zip = root_ / "export.zip";
  write_zip(zip, {{"WhatsApp Chat/IMG-0001.jpg", "img"},
                  {"a/x.jpg", "ax"},
                  {"b/x.jpg", "bx"},
                  {"fotos/", ""},
                  {"link.jpg", "../../etc/passwd", false, true},
                  {"acervo/x.opus", "opus"},
                  {"project.json", "{}"},
                  {"Á.jpg", "upper"}});
  struct Case {
    const char* name;
    std::string expect;
  } cases[] = {
      {"IMG-0001.JPG", "img"},
      {"whatsapp chat\\IMG-0001.jpg", "img"},
      {"x.jpg", "ax"},
      {"b/x.jpg", "bx"},
      {"x.opus", "opus"},
      {"project.json", "{}"},
      {"á.jpg", "ERR:mídia não encontrada: á.jpg"},
      {"link.jpg", "ERR:mídia não encontrada: link.jpg"},
      {"fotos", "ERR:mídia não encontrada: fotos"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(zip, c.name), c.expect) << c.name;

  put(root_ / "chat.txt", "12/03/2024 14:32 - Ana: oi\n");
  // rfind with position 0 tests for a prefix, leaving the rest of the zip error text open.
  EXPECT_EQ(get(root_ / "chat.txt", "x.jpg").rfind("ERR:invalid Zip archive", 0), 0u) << get(root_ / "chat.txt", "x.jpg");
  EXPECT_EQ(get(root_ / "nada.zip", "x.jpg"), "ERR:" + std::string("No such file or directory (os error 2)"));
}

// One entry that cannot be opened fails only its own lookups.
TEST_F(MediaFetch, BrokenEntryFailsOnlyItself) {
  fs::path zip = root_ / "enc.zip";
  write_zip(zip, {{"a.jpg", "aaa"}, {"secret/x.jpg", "xxx", true}, {"b/x.jpg", "bx"}});
  EXPECT_EQ(get(zip, "a.jpg"), "aaa");
  EXPECT_EQ(get(zip, "secret/x.jpg"), "ERR:Password required to decrypt file");
  // The first entry of the last component holds it, even when unreadable:
  // no other file is handed out in its place.
  EXPECT_EQ(get(zip, "x.jpg"), "ERR:Password required to decrypt file");
  EXPECT_EQ(get(zip, "b/x.jpg"), "bx");
}

// Size and modification time unchanged, names moved: the index is rebuilt.
TEST_F(MediaFetch, StaleIndexIsRebuilt) {
  fs::path zip = root_ / "same.zip";
  write_zip(zip, {{"a1.jpg", "111"}, {"b1.jpg", "222"}});
  EXPECT_EQ(get(zip, "b1.jpg"), "222");
  auto size = fs::file_size(zip);
  auto mtime = fs::last_write_time(zip);
  // Swapping the two names keeps every length equal. An index from the first archive puts b1.jpg
  // in second place, where "444" now lies, so "333" proves the names were read again.
  write_zip(zip, {{"b1.jpg", "333"}, {"a1.jpg", "444"}});
  ASSERT_EQ(fs::file_size(zip), size);
  fs::last_write_time(zip, mtime);
  EXPECT_EQ(get(zip, "b1.jpg"), "333");
  EXPECT_EQ(get(zip, "a1.jpg"), "444");
  // Another size: indexed again by the ordinary rule.
  write_zip(zip, {{"c.jpg", "c"}});
  EXPECT_EQ(get(zip, "c.jpg"), "c");
  EXPECT_EQ(get(zip, "a1.jpg"), "ERR:mídia não encontrada: a1.jpg");
}

TEST_F(MediaFetch, StreamsInChunks) {
  std::string big(3'000'000, '\0');
  // The pattern repeats every 251 bytes and 4096 is not a multiple of that: each full chunk starts
  // 80 places further on, so a repeated or swapped chunk changes the result.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  fs::path zip = root_ / "big.zip";
  write_zip(zip, {{"v/video.mp4", big}});
  put(folder_ / "video.mp4", big);
  for (const fs::path& origin : {zip, folder_}) {
    auto s = open_media(origin, "video.mp4");
    ASSERT_TRUE(s.ok()) << s.error().text;
    std::string got;
    char buf[4096];
    for (;;) {
      auto n = s->read(buf, sizeof buf);
      ASSERT_TRUE(n.ok()) << n.error().text;
      // A successful read of zero bytes is the end mark. A short read is not, so the loop appends
      // whatever count came back.
      if (*n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, big);
  }
}

}  // namespace
}  // namespace lav
