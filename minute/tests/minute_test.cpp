/*
 * Runs the writing of a whole minute against temporary folders: media named by the messages are
 * copied into "acervo", the manifest is hashed from those copies, and the minute is written beside
 * them as txt, docx or pdf. Most tests go through the fixture's write() and then read the output
 * folder back. Others swap in a file system that fails or alters files on cue, to show what is
 * left on disk when a step goes wrong. Smaller tests cover line breaks, the rule for names and the
 * copying from an archive.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/digest.hpp"
#include "minute/minute.hpp"
#include "platform/file_system.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/files.hpp"
#include "testsupport/growth.hpp"
#include "testsupport/zip.hpp"
#include "testsupport/testsupport.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

using testsupport::read_whole;

std::string sha256_hex(const std::string& s) { return Sha256::hex_of(s); }

// `omitted` marks a medium that the conversation mentions but the export left out. The fixed date
// is a valid one, so from_parts has a value to dereference.
Message media_msg(std::string name, MediaKind kind, bool omitted = false) {
  return Message{*LocalDateTime::from_parts(2024, 3, 12, 14, 32), "ana", MediaRef{std::move(name), kind, {}, omitted},
                 std::nullopt};
}

class Minute : public ::testing::Test {
 protected:
  // Only the export folder is made. The output folder, two levels deep, is left for the writer to
  // create.
  void SetUp() override {
    export_ = root_ / "export";
    out_ = root_ / "saida" / "nova";
    fs::create_directories(export_);
  }
  // Replaces a file that is already there, which the tests use to change a medium between two
  // runs.
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A failure comes back as a Result, so each test can look at the error text and the folder
  // afterwards.
  Result<fs::path> write(const Conversation& c, std::string_view formato = "txt", Chapter1Options o = {}) {
    return write_minute(c, {}, export_, formato, PageLayout{}, TextStyle{}, o, out_);
  }
  Conversation conv(std::vector<Message> m) {
    Conversation c;
    // This id must match the sender that media_msg gives.
    c.participants = {{"ana", "Ana", {}, {}}};
    c.messages = std::move(m);
    return c;
  }
  testsupport::TempDir tmp_{"lavrato-minute"};
  fs::path root_ = tmp_.path(), export_, out_;
};

TEST_F(Minute, EmptyConversationGoldenFile) {
  auto r = write(Conversation{});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, out_ / "minuta.txt");
  // The bytes in full: a UTF-8 byte order mark, a title, then the chapters with two line breaks
  // between them. Chapter 3 ends at its heading because nothing was copied.
  const std::string golden =
      "\xEF\xBB\xBF"
      "MINUTA DE ATA NOTARIAL (rascunho \xE2\x80\x94 a conferir)\n\n"
      "CAP\xC3\x8DTULO 1 \xE2\x80\x94 TEOR DA CONVERSA\n\n"
      "\n\n"
      "CAP\xC3\x8DTULO 2 \xE2\x80\x94 IMAGENS\n\n(nenhuma imagem no per\xC3\xADodo selecionado)\n"
      "\n\n"
      "CAP\xC3\x8DTULO 3 \xE2\x80\x94 MANIFESTO DE ARQUIVOS\n\n";
  EXPECT_EQ(read_whole(*r), golden);
  // The folder is made even when there is nothing to put in it.
  EXPECT_TRUE(fs::is_directory(out_ / "acervo"));
  EXPECT_TRUE(fs::is_empty(out_ / "acervo"));
}

TEST_F(Minute, CopiesHashesAndChapters) {
  std::string voice(150'000, 'v');
  put(export_ / "nota.opus", voice);
  put(export_ / "photos" / "photo_1.jpg", "jpeg");
  put(export_ / "b.pdf", "");
  // Eight messages give three copies. "nota.opus" is named three times but copied and listed once;
  // the absent, the omitted and the unnamed media give no copy and no error.
  Conversation c = conv({media_msg("nota.opus", MediaKind::voice_note), media_msg("photos/photo_1.jpg", MediaKind::image),
                         media_msg("nota.opus", MediaKind::voice_note), media_msg("nota.opus", MediaKind::voice_note),
                         media_msg("gone.jpg", MediaKind::image), media_msg("x.jpg", MediaKind::image, true),
                         media_msg("", MediaKind::document), media_msg("b.pdf", MediaKind::document)});
  auto r = write(c, "txt", {false, false, true, false});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(read_whole(out_ / "acervo" / "photos" / "photo_1.jpg"), "jpeg");
  EXPECT_EQ(read_whole(out_ / "acervo" / "nota.opus"), voice);
  EXPECT_FALSE(fs::exists(out_ / "acervo" / "gone.jpg"));
  EXPECT_FALSE(fs::exists(out_ / "minuta.docx"));
  std::string text = read_whole(*r);
  std::string ch3 = "CAPÍTULO 3 — MANIFESTO DE ARQUIVOS\n\n1) b.pdf (HASH SHA256: " + sha256_hex("") +
                    " - 0 bytes);\n2) nota.opus (HASH SHA256: " + sha256_hex(voice) +
                    " - 150000 bytes);\n3) photos/photo_1.jpg (HASH SHA256: " + sha256_hex("jpeg") + " - 4 bytes);\n";
  // Without this check a short text would make the subtraction below wrap round.
  ASSERT_GE(text.size(), ch3.size());
  EXPECT_EQ(text.substr(text.size() - ch3.size()), ch3);
  // An image that is missing from the export still takes its figure number, while the omitted one
  // gets none. Chapter 2 shows the path as the message gives it; chapter 1 shows only the base
  // name.
  EXPECT_NE(text.find("\n\nCAPÍTULO 2 — IMAGENS\n\nFigura 1 — photos/photo_1.jpg\nFigura 2 — gone.jpg\n\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("[Figura 1: photo_1.jpg]"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // A second run replaces the minute and the copies; a stray copy stays
  // but is not listed.
  put(export_ / "nota.opus", "novo");
  put(out_ / "acervo" / "velho.jpg", "old");
  ASSERT_TRUE(write(conv({media_msg("nota.opus", MediaKind::voice_note)})).ok());
  EXPECT_EQ(read_whole(out_ / "acervo" / "nota.opus"), "novo");
  EXPECT_TRUE(fs::exists(out_ / "acervo" / "velho.jpg"));
  EXPECT_EQ(read_whole(out_ / "minuta.txt").find("velho"), std::string::npos);
}

// A minute is evidence: its manifest vouches for the copies as they lie on
// the disk, even when something changes one behind the writer, with many
// copies in flight at once.
TEST_F(Minute, TheManifestHashesEachCopyAsReadBackFromDisk) {
  std::vector<Message> messages;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "IMG-" + std::to_string(i) + ".jpg";
    // Each file has its own length, so a digest or size paired with the wrong copy cannot pass.
    put(export_ / name, std::string(70'000 + i, 'x'));
    messages.push_back(media_msg(name, MediaKind::image));
  }
  testsupport::FaultyFileSystem disk;
  // The hook appends through a plain stream once a copy is written. A digest taken from the
  // source, or while copying, would then differ from the bytes on disk.
  disk.on_written(testsupport::inside(out_ / "acervo"), [](const fs::path& p) {
    std::ofstream(p, std::ios::binary | std::ios::app) << "alterado";
  });
  std::string text;
  {
    platform::ScopedFileSystem use(disk);
    auto r = write(conv(std::move(messages)));
    ASSERT_TRUE(r.ok()) << r.error().text;
    text = read_whole(*r);
  }
  for (int i = 0; i < 24; ++i) {
    const std::string name = "IMG-" + std::to_string(i) + ".jpg";
    const std::string on_disk = read_whole(out_ / "acervo" / name);
    // Shows that the hook ran just once for this copy; otherwise the digest check below would
    // prove nothing.
    ASSERT_EQ(on_disk, std::string(70'000 + i, 'x') + "alterado");
    EXPECT_NE(text.find(name + " (HASH SHA256: " + sha256_hex(on_disk) + " - " + std::to_string(on_disk.size()) +
                        " bytes);"),
              std::string::npos)
        << name;
  }
}

// A copy that cannot be read back fails the minute, and none is written.
TEST_F(Minute, ACopyThatCannotBeReadBackFailsTheMinute) {
  put(export_ / "a.jpg", "a");
  testsupport::FaultyFileSystem disk;
  // The copy is swapped for a link to a directory. The expected ELOOP is what an open that refuses
  // links reports, so the link must not be followed when the copy is hashed.
  disk.on_written(testsupport::inside(out_ / "acervo"), [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory_symlink("/", p);
  });
  platform::ScopedFileSystem use(disk);
  auto r = write(conv({media_msg("a.jpg", MediaKind::image)}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, system_error_text(ELOOP));
  EXPECT_FALSE(fs::exists(out_ / "minuta.txt"));
}

// The copies of a zipped export's media: the archive is read once, not
// once for each medium, so the time grows with their count.
TEST_F(Minute, CopiesFromAnArchiveTakeLinearTime) {
  testsupport::expect_linear_growth([&](std::size_t n) -> std::function<void()> {
    std::vector<testsupport::ZipItem> items;
    std::vector<Message> messages;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = "IMG-" + std::to_string(i) + ".jpg";
      // The archive holds the files under a folder that the messages do not name, so they have to
      // be found by their base name.
      items.push_back({"WhatsApp/" + name, "jpeg " + std::to_string(i)});
      messages.push_back(media_msg(name, MediaKind::image));
    }
    const fs::path zip = root_ / (std::to_string(n) + ".zip");
    testsupport::write_zip(zip, items);
    const fs::path acervo = root_ / ("acervo-" + std::to_string(n));
    // The input is built before this function is returned, so the function itself holds only the
    // copying. It captures by value because the locals are gone when it runs, and it returns
    // nothing, as ASSERT needs.
    return [n, zip, acervo, c = conv(std::move(messages))] {
      auto copied = copy_media_to_acervo(c, zip, acervo);
      ASSERT_TRUE(copied.ok()) << copied.error().text;
      ASSERT_EQ(copied->copies.size(), n);
      EXPECT_EQ(read_whole(acervo / ("IMG-" + std::to_string(n - 1) + ".jpg")), "jpeg " + std::to_string(n - 1));
    };
  });
}

TEST(MinuteText, CrLfAndCrLfEachBreakOneLine) {
  // The three arguments are the chapters, joined by two line breaks. "b1\r\r" ends in two breaks
  // of its own, so four stand before "c1", while "\r\n" counts as one.
  const std::string text = minute_text("a1\ra2\r\na3\na4\r", "b1\r\r", "c1\r\nc2");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("a1\na2\na3\na4\n\n\nb1\n\n\n\nc1\nc2"), std::string::npos) << text;
}

TEST_F(Minute, UnknownFormatAfterCopies) {
  put(export_ / "a.jpg", "a");
  // Names must match exactly: neither capitals nor a trailing space is forgiven. The copies are
  // made before the format is looked at, so "acervo" is filled although no minute is written.
  for (std::string_view f : {"DOCX", "odt", "txt "}) {
    // Without this, the copy checked below could be left over from the round before.
    fs::remove_all(out_);
    auto r = write(conv({media_msg("a.jpg", MediaKind::image)}), f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "formato desconhecido");
    EXPECT_EQ(read_whole(out_ / "acervo" / "a.jpg"), "a");
    EXPECT_FALSE(fs::exists(out_ / "minuta.txt"));
  }
}

TEST_F(Minute, DocumentFormats) {
  // One letter is no image, so both document writers have to cope with a figure they cannot
  // decode.
  put(export_ / "a.jpg", "a");
  for (std::string_view f : {"docx", "pdf"}) {
    fs::remove_all(out_);
    auto r = write(conv({media_msg("a.jpg", MediaKind::image)}), f);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, out_ / ("minuta." + std::string(f)));
    EXPECT_TRUE(fs::exists(*r));
    EXPECT_EQ(read_whole(out_ / "acervo" / "a.jpg"), "a");
  }
}

TEST_F(Minute, FailedWritesKeepThePreviousFiles) {
  put(export_ / "a.jpg", "new a");
  put(out_ / "acervo" / "a.jpg", "old a");
  put(out_ / "minuta.txt", "old minute");
  const Conversation c = conv({media_msg("a.jpg", MediaKind::image)});
  {
    // The copy into "acervo" runs out of disk halfway.
    testsupport::FaultyFileSystem disk;
    disk.fail_write_after(testsupport::inside(out_ / "acervo"), 2, ENOSPC);
    platform::ScopedFileSystem use(disk);
    auto r = write(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, system_error_text(ENOSPC));
    // One failure counted means the planned fault was met and the write was not tried again.
    EXPECT_EQ(disk.failures(), 1);
  }
  EXPECT_EQ(read_whole(out_ / "acervo" / "a.jpg"), "old a");
  // The unfinished file is gone too, not only the old copy kept.
  EXPECT_EQ(testsupport::names_in(out_ / "acervo"), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(read_whole(out_ / "minuta.txt"), "old minute");
  {
    // The copy is made; the minute's text cannot be written.
    testsupport::FaultyFileSystem disk;
    // The text goes to a temporary file first and takes the minute's name only when complete,
    // which is why the old minute outlives this fault.
    disk.fail_write(testsupport::temp_file_in(out_), EIO);
    platform::ScopedFileSystem use(disk);
    auto r = write(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, system_error_text(EIO));
    EXPECT_EQ(disk.failures(), 1);
  }
  // Files are replaced one by one, not as a set: the new copy stays although the minute that would
  // list it failed.
  EXPECT_EQ(read_whole(out_ / "acervo" / "a.jpg"), "new a");
  EXPECT_EQ(read_whole(out_ / "minuta.txt"), "old minute");
  EXPECT_EQ(testsupport::names_in(out_), (std::vector<std::string>{"acervo", "minuta.txt"}));
}

// Both slashes separate folders, on any platform. A name is refused if it has a ".." part, starts
// at a root or a drive, or ends without a file name, as "dir/" and "a/." do; a leading "./" is
// allowed.
TEST(AcervoNames, Check) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"a.jpg", true},  {"photos/a.jpg", true}, {"a\\b.jpg", true},  {"./a.jpg", true},
               {"../a.jpg", false}, {"a/../../b", false}, {"a\\..\\b", false}, {"/etc/passwd", false},
               {"\\x.jpg", false},  {"C:x.jpg", false},   {"c:\\x.jpg", false}, {"dir/", false},
               {".", false},        {"a/.", false}};
  for (const Case& c : cases) EXPECT_EQ(acervo_name_ok(c.name), c.ok) << c.name;
}

// A hostile export and a hostile output folder: nothing is written outside.
// A minute killed midway left unfinished copies in "acervo" and a temporary
// beside the minute; the next minute removes them before it ships.
TEST_F(Minute, AbandonedTemporariesAreRemoved) {
  put(export_ / "photos" / "a.jpg", "jpeg");
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Covers a nested folder, the top of "acervo", the folder of the minute, and a temporary whose
  // name has a further suffix.
  for (const fs::path& p : {out_ / "acervo" / "photos" / ".lavrato.Part01", out_ / "acervo" / ".lavrato.Part02",
                            out_ / ".lavrato.Tmp001", out_ / ".lavrato.Tmp001.abc123"}) {
    put(p, "partial");
    // Set after the write, which would otherwise make the file new again. An hour's age marks it
    // as left behind rather than still in use.
    fs::last_write_time(p, past);
  }
  auto r = write(conv({media_msg("photos/a.jpg", MediaKind::image)}));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(testsupport::names_in(out_), (std::vector<std::string>{"acervo", "minuta.txt"}));
  EXPECT_EQ(testsupport::names_in(out_ / "acervo"), std::vector<std::string>{"photos"});
  EXPECT_EQ(testsupport::names_in(out_ / "acervo" / "photos"), std::vector<std::string>{"a.jpg"});
}

TEST_F(Minute, HostileNamesWriteNothingOutside) {
  put(root_ / "outside.txt", "segredo");
  put(root_ / "target.txt", "intacto");
  put(export_ / "ok.jpg", "ok");
  put(export_ / "a" / "b.jpg", "ab");
  // Links wait on both sides: one in the export that leads to a file outside it, and two in the
  // output at the very names the writer will use.
  fs::create_symlink(root_ / "outside.txt", export_ / "leak.jpg");
  fs::create_directories(out_ / "acervo");
  fs::create_symlink(root_ / "target.txt", out_ / "acervo" / "ok.jpg");
  fs::create_symlink(root_ / "target.txt", out_ / "minuta.txt");
  Conversation c = conv({media_msg("../outside.txt", MediaKind::document),
                         media_msg((root_ / "outside.txt").string(), MediaKind::document),
                         media_msg("C:\\outside.txt", MediaKind::document), media_msg("leak.jpg", MediaKind::image),
                         media_msg("ok.jpg", MediaKind::image), media_msg("a\\b.jpg", MediaKind::image)});
  auto r = write(c);
  // Names that lead outside are skipped, and the rest of the minute is still written.
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(read_whole(root_ / "target.txt"), "intacto");
  // The link is replaced by a real file. Writing through it would have changed target.txt.
  EXPECT_FALSE(fs::is_symlink(out_ / "acervo" / "ok.jpg"));
  EXPECT_EQ(read_whole(out_ / "acervo" / "ok.jpg"), "ok");
  EXPECT_EQ(read_whole(out_ / "acervo" / "a" / "b.jpg"), "ab");
  EXPECT_FALSE(fs::exists(out_ / "acervo" / "leak.jpg"));
  EXPECT_FALSE(fs::is_symlink(out_ / "minuta.txt"));
  std::string text = read_whole(out_ / "minuta.txt");
  EXPECT_EQ(text.find("segredo"), std::string::npos);
  // The copy lies at a/b.jpg, but the manifest keeps the name as the message wrote it.
  EXPECT_NE(text.find("a\\b.jpg (HASH SHA256: " + sha256_hex("ab")), std::string::npos);
  std::vector<std::string> written;
  // symlink_status looks at the entry itself, so a link to a folder counts as something written.
  // The iterator does not enter linked folders by default.
  for (auto& e : fs::recursive_directory_iterator(root_))
    if (!fs::is_directory(e.symlink_status())) written.push_back(e.path().string());
  for (const auto& p : written) {
    // rfind from position 0 tests for a prefix. The two files named here were put there by the
    // test itself.
    bool inside = p.rfind(out_.string(), 0) == 0 || p.rfind(export_.string(), 0) == 0 ||
                  p == (root_ / "outside.txt").string() || p == (root_ / "target.txt").string();
    EXPECT_TRUE(inside) << p;
  }

  // A linked sub-folder in "acervo" is not written through either.
  fs::create_directories(root_ / "elsewhere");
  fs::remove_all(out_ / "acervo" / "a");
  fs::create_symlink(root_ / "elsewhere", out_ / "acervo" / "a");
  auto r2 = write(c);
  // A link in place of a folder on the way to a copy fails the whole run, while one in place of
  // the file was replaced.
  EXPECT_FALSE(r2.ok());
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

}  // namespace
}  // namespace lav
