#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "media/media_cache.hpp"
#include "media/media_fetch.hpp"
#include "testsupport/files.hpp"
#include "testsupport/growth.hpp"
#include "testsupport/zip.hpp"
#include "testsupport/memory_bound.hpp"
#include "testsupport/memory_probe.hpp"
#include "testsupport/testsupport.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

using testsupport::write_zip;
using testsupport::ZipItem;

class MediaFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_ / "export";
    fs::create_directories(folder_);
  }
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string get(const fs::path& origin, std::string_view name) {
    auto r = resolve_media(origin, name);
    return r ? *r : "ERR:" + r.error().text;
  }
  testsupport::TempDir tmp_{"lavrato-media"};
  fs::path root_ = tmp_.path(), folder_;
};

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
      {"x.jpg", "ERR:mídia não encontrada: x.jpg"},  // a/x.jpg or b/x.jpg: neither is taken
      {"b/x.jpg", "bx"},
      {"x.opus", "opus"},
      {"project.json", "{}"},
      {"á.jpg", "ERR:mídia não encontrada: á.jpg"},
      {"link.jpg", "ERR:mídia não encontrada: link.jpg"},
      {"fotos", "ERR:mídia não encontrada: fotos"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(zip, c.name), c.expect) << c.name;

  put(root_ / "chat.txt", "12/03/2024 14:32 - Ana: oi\n");
  EXPECT_EQ(get(root_ / "chat.txt", "x.jpg").rfind("ERR:invalid Zip archive", 0), 0u) << get(root_ / "chat.txt", "x.jpg");
  EXPECT_EQ(get(root_ / "nada.zip", "x.jpg"), "ERR:" + std::string("No such file or directory (os error 2)"));
}

// The exact entry wins; a looser fit is taken only when one entry alone fits.
TEST_F(MediaFetch, ArchiveExactBeforeLooseAndLooseOnlyWhenUnique) {
  // A self-contained project keeps each medium under "acervo/" + its name.
  fs::path project = root_ / "salvo.lavrato";
  write_zip(project, {{"project.json", "{}"},
                      {"acervo/photos/doc.jpg", "photo"},
                      {"acervo/files/doc.jpg", "file"},
                      {"acervo/doc.jpg", "top"},
                      {"acervo/a/PTT.opus", "upper"},
                      {"acervo/a/ptt.opus", "lower"},
                      {"acervo/b/one.pdf", "one"}});
  fs::path chat = root_ / "chat.zip";
  write_zip(chat, {{"Chat/photos/doc.jpg", "photo"}, {"Chat/files/doc.jpg", "file"}, {"Chat/x.jpg", "x"}});
  struct Case {
    const fs::path& origin;
    const char* name;
    std::string expect;
  } cases[] = {
      {project, "photos/doc.jpg", "photo"},
      {project, "files\\doc.jpg", "file"},
      {project, "doc.jpg", "top"},
      {project, "a/PTT.opus", "upper"},
      {project, "a/ptt.opus", "lower"},
      {project, "a/Ptt.opus", "ERR:mídia não encontrada: a/Ptt.opus"},
      {project, "one.pdf", "one"},
      {project, "z/one.pdf", "one"},
      {project, "z/doc.jpg", "ERR:mídia não encontrada: z/doc.jpg"},
      {chat, "photos/doc.jpg", "photo"},
      {chat, "files/doc.jpg", "file"},
      {chat, "doc.jpg", "ERR:mídia não encontrada: doc.jpg"},
      {chat, "fotos/x.jpg", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.origin, c.name), c.expect) << c.origin << " " << c.name;
}

// A NUL ends the name the system sees: such a name finds no file anywhere.
TEST_F(MediaFetch, NameWithNulFindsNothing) {
  const std::string name("IMG-a\0b.jpg", 11);
  put(folder_ / "IMG-a", "other");
  fs::path zip = root_ / "export.zip";
  write_zip(zip, {{"IMG-a", "other"}, {"acervo/IMG-a", "other"}});
  for (const fs::path& origin : {folder_, zip}) EXPECT_EQ(get(origin, name), "ERR:mídia não encontrada: " + name) << origin;
  EXPECT_FALSE(media_path_in_folder(folder_, name));
}

// One entry that cannot be opened fails only its own lookups.
TEST_F(MediaFetch, BrokenEntryFailsOnlyItself) {
  fs::path zip = root_ / "enc.zip";
  write_zip(zip, {{"a.jpg", "aaa"}, {"secret/x.jpg", "xxx", true}, {"b/x.jpg", "bx"}});
  EXPECT_EQ(get(zip, "a.jpg"), "aaa");
  EXPECT_EQ(get(zip, "secret/x.jpg"), "ERR:Password required to decrypt file");
  // Two entries of that last component: no other file is handed out in the
  // place of the one meant.
  EXPECT_EQ(get(zip, "x.jpg"), "ERR:mídia não encontrada: x.jpg");
  EXPECT_EQ(get(zip, "b/x.jpg"), "bx");
}

// Size and modification time unchanged, names moved: the index is rebuilt.
TEST_F(MediaFetch, StaleIndexIsRebuilt) {
  fs::path zip = root_ / "same.zip";
  write_zip(zip, {{"a1.jpg", "111"}, {"b1.jpg", "222"}});
  EXPECT_EQ(get(zip, "b1.jpg"), "222");
  auto size = fs::file_size(zip);
  auto mtime = fs::last_write_time(zip);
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
      if (*n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, big);
  }
}

// A whole read holds a buffer of the file's size, not a grown one.
TEST_F(MediaFetch, WholeReadsHoldJustTheirSize) {
  const std::string bytes(150'000, 'm');
  put(folder_ / "PTT-1.opus", bytes);
  fs::path zip = root_ / "export.zip";
  write_zip(zip, {{"PTT-1.opus", bytes}});
  for (const fs::path& origin : {folder_, zip}) {
    auto r = resolve_media(origin, "PTT-1.opus");
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, bytes);
    EXPECT_LE(r->capacity(), bytes.size() + 32) << origin;
  }
}

// The memory the heap hands out now, large blocks included.
std::size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Many small files: what the cache keeps in memory stays near its limit.
TEST_F(MediaFetch, CacheBoundIsOnTheMemoryItHolds) {
  constexpr std::size_t kLimit = 256 << 10;
  for (int i = 0; i < 1000; ++i) put(folder_ / ("PTT-" + std::to_string(i) + ".opus"), std::string(1000, 'p'));
  MediaCache cache(resolve_media, kLimit);
  const std::size_t before = heap_in_use();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(cache.get(folder_, "PTT-" + std::to_string(i) + ".opus"));
  const std::size_t after = heap_in_use();
  EXPECT_LE(after - std::min(after, before), 2 * kLimit) << cache.keys().size() << " entries";
}

// A file that changes under the same name is read again: in place with a
// new time, replaced by another file of the same size and time, grown,
// removed, and an archive entry rewritten behind the archive's size and time.
TEST_F(MediaFetch, CacheDropsAChangedFile) {
  auto cached = [](const fs::path& origin) {
    auto r = cached_media_bytes(origin, "a.opus");
    return r ? **r : "ERR:" + r.error().text;
  };
  const fs::path file = folder_ / "a.opus";
  put(file, "primeiro");
  EXPECT_EQ(cached(folder_), "primeiro");
  const auto t0 = fs::last_write_time(file);
  put(file, "segundo!");
  fs::last_write_time(file, t0 + std::chrono::seconds(1));
  EXPECT_EQ(cached(folder_), "segundo!");
  put(folder_ / "novo.tmp", "terceiro");
  fs::last_write_time(folder_ / "novo.tmp", t0 + std::chrono::seconds(1));
  fs::rename(folder_ / "novo.tmp", file);
  EXPECT_EQ(cached(folder_), "terceiro");
  put(file, "quarto, maior");
  EXPECT_EQ(cached(folder_), "quarto, maior");
  fs::remove(file);
  EXPECT_EQ(cached(folder_), "ERR:mídia não encontrada: a.opus");
  put(file, "quinto");
  EXPECT_EQ(cached(folder_), "quinto");

  const fs::path zip = root_ / "export.zip";
  write_zip(zip, {{"a.opus", "primeiro"}});
  EXPECT_EQ(cached(zip), "primeiro");
  const auto size = fs::file_size(zip);
  const auto mtime = fs::last_write_time(zip);
  write_zip(zip, {{"a.opus", "segundo!"}});
  ASSERT_EQ(fs::file_size(zip), size);
  fs::last_write_time(zip, mtime);
  EXPECT_EQ(cached(zip), "segundo!");
}

// Every medium of an archive read through one reader, and every identity
// check of a cached medium (each hit of the media cache makes one): their
// time grows with the count of media, not with its square.
TEST_F(MediaFetch, ManyMediaOfOneArchiveTakeLinearTime) {
  auto name = [](std::size_t i) { return "IMG-" + std::to_string(i) + ".jpg"; };
  auto archive_of = [&](std::size_t n) {
    std::vector<ZipItem> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back({"midia/" + name(i), "jpeg " + std::to_string(i)});
    const fs::path zip = root_ / (std::to_string(n) + ".zip");
    write_zip(zip, items);
    return zip;
  };
  {
    SCOPED_TRACE("identity checks");
    testsupport::expect_linear_growth([&](std::size_t n) -> std::function<void()> {
      const fs::path zip = archive_of(n);
      const MediaIdentity first = *media_identity(zip, name(0));  // the index is built once
      EXPECT_EQ(first.size, 6u);
      return [=] {
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(media_identity(zip, name(i)).ok()) << name(i);
      };
    });
  }
  {
    SCOPED_TRACE("reads through one reader");
    testsupport::expect_linear_growth([&](std::size_t n) -> std::function<void()> {
      const fs::path zip = archive_of(n);
      return [=] {
        MediaReader reader(zip);
        char buf[64];
        for (std::size_t i = 0; i < n; ++i) {
          auto stream = reader.open(name(i));
          ASSERT_TRUE(stream.ok()) << name(i);
          auto got = stream->read(buf, sizeof buf);
          ASSERT_TRUE(got.ok());
          ASSERT_EQ(std::string_view(buf, *got), "jpeg " + std::to_string(i));
        }
        EXPECT_EQ(reader.open("outro.jpg").error().text, "mídia não encontrada: outro.jpg");
      };
    });
  }
}

// An entry that expands to 300 MiB from a few hundred bytes is refused
// before it is read (by the archive reader, as a bomb): the cache's read
// costs a small multiple of the input.
TEST_F(MediaFetch, BombIsRefusedWithinARatioOfItsSize) {
  const fs::path zip = root_ / "bomba.zip";
  const std::uint64_t input = test::write_zip_bomb(zip, "PTT-bomba.opus");
  auto r = cached_media_bytes(zip, "PTT-bomba.opus");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text.starts_with("o arquivo \"PTT-bomba.opus\" dentro do .zip se expande mais de 1000 vezes"))
      << r.error().text;
  // Measured beyond what the same read of a small archive costs (the code
  // the child process maps in, the archive's directory).
  const fs::path small_zip = root_ / "pequeno.zip";
  write_zip(small_zip, {{"PTT-1.opus", "opus"}});
  const long long base = test::peak_memory_growth([&] { (void)cached_media_bytes(small_zip, "PTT-1.opus"); });
  const long long grew = test::peak_memory_growth([&] { (void)cached_media_bytes(zip, "PTT-bomba.opus"); });
  ASSERT_GE(base, 0);
  ASSERT_GE(grew, 0);
  EXPECT_LE(grew - base, static_cast<long long>(2048 * input)) << grew << " - " << base << " bytes for " << input;
  // A limit of its own for each caller, in bytes where it is no whole MiB.
  const fs::path two_k = root_ / "dois-k.zip";
  write_zip(two_k, {{"PTT-2.opus", std::string(2000, 'o')}});
  auto small = read_media_file(two_k, "PTT-2.opus", 1000);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().text,
            "mídia grande demais para ser carregada na memória: PTT-2.opus (acima do limite de 1000 bytes)");
}

// Rewrites the decompressed size that the archive's one entry declares, in
// its local header and in the central directory.
void declare_size(const fs::path& zip, std::uint32_t size) {
  std::string bytes = testsupport::read_whole(zip);
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i));
  };
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  put(22);
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put(central + 24);
  testsupport::write_whole(zip, bytes);
}

// An entry that declares far more than it holds (not so much more that it
// is refused as a bomb) is read as far as it goes: its declared size costs
// no memory before anything is read.
TEST_F(MediaFetch, AnEntrysDeclaredSizeIsNotTakenBeforeItIsRead) {
  if (!testsupport::kMemoryBoundAvailable) GTEST_SKIP() << "no memory bound under AddressSanitizer";
  std::string noise(300 * 1024, '\0');
  std::mt19937 random(30);
  for (char& c : noise) c = static_cast<char>(random());
  const fs::path zip = root_ / "mente.zip";
  write_zip(zip, {{"PTT-1.opus", noise}});
  declare_size(zip, 250u << 20);
  const int result = testsupport::run_within_memory(std::size_t{64} << 20, [&] {
    auto r = read_media_file(zip, "PTT-1.opus", kZipWholeReadCap);
    if (r.ok()) return 1;
    if (r.error().text.starts_with("invalid Zip archive")) return 0;
    std::fprintf(stderr, "%s\n", r.error().text.c_str());
    return 2;
  });
  EXPECT_EQ(result, 0) << "1: read, 2: another error, -1: died";

  // What an entry truly holds beyond the first piece read comes back whole.
  std::string big(5 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 11));
  write_zip(zip, {{"VID-1.mp4", big}});
  auto whole = read_media_file(zip, "VID-1.mp4", kZipWholeReadCap);
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  EXPECT_TRUE(whole->bytes == big);
}

}  // namespace
}  // namespace lav
