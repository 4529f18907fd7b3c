/*
 * Builds archives with ZipWriter in a scratch folder, then reopens them with ZipArchive to compare
 * entry order, storage method and bytes. Entries come from memory, from a file on disk, or from a
 * stub source that can fail on demand. A refused name shows up in the result of the add call,
 * whereas a source's fault is expected only from close(), so both stages are checked.
 */
#include "core/zip_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/zip.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart; tests within one process share this
    // path, so TearDown must remove it.
    dir_ = fs::temp_directory_path() / ("lav-zip-writer-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Gives its text in chunks of three bytes, or fails where it is told to.
class TextSource : public ZipEntrySource {
 public:
  TextSource(std::string text, std::optional<ZipSourceFault> open_fault = {}, bool fail_read = false)
      : text_(std::move(text)), open_fault_(open_fault), fail_read_(fail_read) {}
  std::optional<ZipSourceFault> open() override {
    // Rewinding here lets the same source be opened again and read from its first byte.
    pos_ = 0;
    return open_fault_;
  }
  Result<std::size_t, ZipSourceFault> read(char* buf, std::size_t len) override {
    if (fail_read_) return fail(ZipSourceFault{ZipSourceFault::Read, EIO});
    // With a large enough buffer, the 14 bytes of "fluxo de bytes" arrive as four reads of 3, one
    // of 2, then 0, which marks the end.
    const std::size_t n = std::min({len, std::size_t{3}, text_.size() - pos_});
    text_.copy(buf, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::optional<ZipSourceFault> open_fault_;
  bool fail_read_;
  std::size_t pos_ = 0;
};

TEST_F(ZipWriterTest, EntriesKeepTheirOrderMethodsAndBytes) {
  const fs::path path = dir_ / "a.zip";
  // Leaves an empty file at the path, so create() starts from an existing file of zero bytes.
  std::ofstream{path};
  std::ofstream(dir_ / "f.bin") << "conteúdo do arquivo";
  {
    auto w = ZipWriter::create(path);
    ASSERT_TRUE(w) << w.error().text;
    ZipEntryOptions deflated;
    deflated.compression = ZipCompression::Deflate;
    deflated.level = 6;
    deflated.mtime = 1700000000;
    deflated.unix_mode = 0100644u;
    ZipEntryOptions stored;
    stored.compression = ZipCompression::Store;
    ZipEntryOptions link;
    // The high octal digits 0120000 are the Unix symlink type, which is_symlink must report after
    // reopening; the entry's bytes are the link's target.
    link.unix_mode = 0120777u;
    ASSERT_EQ(*w->add_bytes("project.json", std::string(5000, 'x'), deflated), ZipAdded::Added);
    ASSERT_EQ(*w->add_stream("acervo/ação.opus", std::make_unique<TextSource>("fluxo de bytes"), stored),
              ZipAdded::Added);
    ASSERT_EQ(*w->add_file("f.bin", dir_ / "f.bin", stored), ZipAdded::Added);
    ASSERT_EQ(*w->add_bytes("ligação", "alvo", link), ZipAdded::Added);
    // A taken name is refused unless the entry asks to replace it.
    EXPECT_EQ(*w->add_stream("f.bin", std::make_unique<TextSource>("outro")), ZipAdded::NameTaken);
    ZipEntryOptions replace;
    replace.overwrite = true;
    EXPECT_EQ(*w->add_bytes("project.json", "{}", replace), ZipAdded::Added);
    ASSERT_TRUE(w->close());
  }
  auto z = ZipArchive::open(path);
  ASSERT_TRUE(z) << z.error().text;
  const auto& e = z->entries();
  // Six add calls leave four entries: one was refused and one replaced entry 0 in place, which now
  // reads "{}".
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, "project.json");
  EXPECT_EQ(e[1].name, "acervo/ação.opus");
  EXPECT_EQ(e[1].method, zip_method::kStored);
  EXPECT_EQ(e[2].name, "f.bin");
  EXPECT_EQ(e[2].method, zip_method::kStored);
  EXPECT_TRUE(e[3].is_symlink);
  EXPECT_FALSE(e[1].is_symlink);
  EXPECT_EQ(*z->read_whole(0), "{}");
  EXPECT_EQ(*z->read_whole(1), "fluxo de bytes");
  EXPECT_EQ(*z->read_whole(2), "conteúdo do arquivo");
}

TEST_F(ZipWriterTest, ASourceFaultFailsTheCloseWithLibzipsText) {
  struct Case {
    std::optional<ZipSourceFault> open_fault;
    bool fail_read;
    const char* text;
  };
  const Case cases[] = {
      {ZipSourceFault{ZipSourceFault::Open}, false, "Can't open file"},
      {ZipSourceFault{ZipSourceFault::Memory}, false, "Malloc failure"},
      {std::nullopt, true, "Read error: Input/output error"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / "b.zip";
    std::ofstream{path};
    auto w = ZipWriter::create(path);
    ASSERT_TRUE(w);
    // Adding must succeed even with a faulty source, since its data is not expected to be needed
    // before close().
    ASSERT_TRUE(w->add_stream("m", std::make_unique<TextSource>("abc", c.open_fault, c.fail_read)));
    Status closed = w->close();
    ASSERT_FALSE(closed);
    // A substring match leaves room for other words around the expected text.
    EXPECT_NE(closed.error().text.find(c.text), std::string::npos) << closed.error().text;
  }
}

TEST(ZipWriter, OpeningAMissingFileGivesLibzipsText) {
  auto w = ZipWriter::create("/nonexistent-lav-folder/x.zip");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, "No such file");
}

}  // namespace
