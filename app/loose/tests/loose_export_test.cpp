// The export of the loose-file queue's texts: .txt names and bytes, the
// DOCX as a word processor reads it, the clipboard text and the kept digest.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/loose_files.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/testsupport.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

using testsupport::file_bytes;
using testsupport::names_in;

// Checks the exports, the clipboard text and the digest against real files in a temporary folder.
// queue_of builds a queue directly in the wanted state, so no engine or worker runs. Failures and
// races come from a substitute file system that ScopedFileSystem puts in place for the rest of a
// test: RacingFileSystem here, FaultyFileSystem from the test support. The DOCX is read back
// through LibreOffice, and that test is skipped where it is not installed.
struct Item {
  // Finished by default; a case names the status just for items that the export should pass over.
  std::string nome, texto, status = "pronto";
};

std::shared_ptr<LooseFileQueue> queue_of(const std::vector<Item>& items) {
  auto q = new_loose_file_queue();
  q->data.with([&](LooseQueueData& d) {
    for (const Item& i : items) {
      LooseFile f;
      f.id = d.next_id++;
      // No file needs to exist there: the exports use the name and text, and the path matters to
      // view_loose_file alone.
      f.path = "/nenhum/" + i.nome;
      f.nome = i.nome;
      f.status = i.status;
      f.texto = i.texto;
      d.items.push_back(std::move(f));
    }
  });
  return q;
}

// Passes everything to the system but, at the first exclusive creation of
// `name`, lets another program make that file an instant before.
class RacingFileSystem final : public platform::FileSystem {
 public:
  RacingFileSystem(fs::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
  // The system's own file system, named directly so that the calls below do not come back to this
  // object once it is installed.
  platform::FileSystem& real = platform::system_file_system();

  Result<UniqueFd> open_read(const UniqueFd* at, const fs::path& p, platform::Links l) override { return real.open_read(at, p, l); }
  Result<UniqueFd> open_folder(const UniqueFd* at, const fs::path& p, platform::Links l) override { return real.open_folder(at, p, l); }
  Result<UniqueFd> open_write(const UniqueFd* at, const fs::path& p) override { return real.open_write(at, p); }
  Result<std::optional<UniqueFd>> create_new(const UniqueFd* at, const fs::path& p, std::uint32_t mode) override {
    // The other program's file is written just before the real exclusive creation, which then
    // finds the name taken. raced_ limits this to the first attempt.
    if (!raced_ && p.filename() == name_) {
      raced_ = true;
      std::ofstream(folder_ / name_) << "de outro programa";
    }
    return real.create_new(at, p, mode);
  }
  Result<platform::TempFile> create_temp(const fs::path& f, std::string_view s) override { return real.create_temp(f, s); }
  Result<std::size_t> read(const UniqueFd& fd, char* b, std::size_t n) override { return real.read(fd, b, n); }
  Status write_all(const UniqueFd& fd, std::string_view b) override { return real.write_all(fd, b); }
  Status flush(const UniqueFd& fd) override { return real.flush(fd); }
  Status close(UniqueFd fd) override { return real.close(std::move(fd)); }
  Result<platform::FileInfo> info(const UniqueFd& fd) override { return real.info(fd); }
  Result<platform::FileInfo> info(const UniqueFd* at, const fs::path& p, platform::Links l) override { return real.info(at, p, l); }
  Result<bool> try_lock(const UniqueFd& fd) override { return real.try_lock(fd); }
  Result<std::vector<fs::path>> list_folder(const fs::path& f) override { return real.list_folder(f); }
  Status rename(const UniqueFd* at, const fs::path& a, const fs::path& b) override { return real.rename(at, a, b); }
  Result<bool> remove(const UniqueFd* at, const fs::path& p) override { return real.remove(at, p); }
  Status remove_all(const fs::path& p) override { return real.remove_all(p); }
  Status make_folder(const UniqueFd* at, const fs::path& p, std::uint32_t m) override { return real.make_folder(at, p, m); }
  Status create_folders(const fs::path& p) override { return real.create_folders(p); }
  Status make_private_folder(const fs::path& p) override { return real.make_private_folder(p); }
  std::uint64_t user_id() override { return real.user_id(); }
  std::uint64_t process_id() override { return real.process_id(); }

 private:
  fs::path folder_;
  std::string name_;
  bool raced_ = false;
};

class LooseExport : public ::testing::Test {
 protected:
  testsupport::TempDir tmp{"lavrato-loose-export"};
  // Initialised from tmp, so it must stay declared after it.
  fs::path dir = tmp.path();
};

TEST_F(LooseExport, TextFileNames) {
  struct Case {
    std::vector<Item> items;
    std::vector<std::string> before;  // files already in the folder
    std::vector<std::string> names;   // every name in the folder after
  };
  // The second case starts with "entrevista.txt" in the folder, so the two items take (2) and (3).
  // In the third, "Ata.txt" and "ata.txt" count as the same name even where the disk tells them
  // apart. In the last, a leading dot is no extension, a bare drive becomes "degravacao" and the
  // "erro" item gets no file.
  const std::vector<Case> cases = {
      {{{"entrevista.mp3", "a"}, {"entrevista.wav", "b"}}, {}, {"entrevista (2).txt", "entrevista.txt"}},
      {{{"entrevista.mp3", "a"}, {"entrevista.wav", "b"}},
       {"entrevista.txt"},
       {"entrevista (2).txt", "entrevista (3).txt", "entrevista.txt"}},
      {{{"Ata.mp3", "a"}, {"ata.mp3", "b"}}, {}, {"Ata.txt", "ata (2).txt"}},
      {{{".oculto", "a"}, {"sem extensão", "b"}, {"duas.vezes.ogg", "c"}, {"C:\\", "d"}, {"x.ogg", "e", "erro"}},
       {},
       {".oculto.txt", "degravacao.txt", "duas.vezes.txt", "sem extensão.txt"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path out = dir / std::to_string(i);
    fs::create_directories(out);
    for (const auto& b : cases[i].before) std::ofstream(out / b) << "antigo";
    auto q = queue_of(cases[i].items);
    auto r = export_loose_files(*q, "txt", out);
    ASSERT_TRUE(r.ok()) << r.error().text;
    // Files written are those in the folder afterwards less those there before: 3 - 1 = 2 in the
    // second case.
    EXPECT_EQ(*r, std::to_string(cases[i].names.size() - cases[i].before.size()) + " arquivo(s) salvos em " +
                      out.string());
    EXPECT_EQ(names_in(out), cases[i].names) << i;
    // The older files must keep their content, not just their names.
    for (const auto& b : cases[i].before) EXPECT_EQ(file_bytes(out / b), "antigo");
  }
  // The literal is split because "b" is a hexadecimal digit and would be read as part of the \xBF
  // escape.
  EXPECT_EQ(file_bytes(dir / "0" / "entrevista (2).txt"), "\xEF\xBB\xBF" "b\n");
}

TEST_F(LooseExport, TextBytesAndErrors) {
  auto q = queue_of({{"vazio.mp3", ""}, {"linhas.mp3", "um\ndois"}});
  ASSERT_TRUE(export_loose_files(*q, "txt", dir).ok());
  // An empty text still gives a file, holding the byte order mark and the final line break.
  EXPECT_EQ(file_bytes(dir / "vazio.txt"), "\xEF\xBB\xBF\n");
  EXPECT_EQ(file_bytes(dir / "linhas.txt"), "\xEF\xBB\xBF" "um\ndois\n");

  std::ofstream(dir / "arquivo") << "x";
  // The third row shows the order of the checks: with no finished item, that error comes before
  // the one for the unknown format. The second shows that the format's case matters.
  const std::vector<std::tuple<std::vector<Item>, std::string, fs::path, std::string>> errors = {
      {{{"a.mp3", "x"}}, "pdf", dir, kUnknownFormat},
      {{{"a.mp3", "x"}}, "TXT", dir, kUnknownFormat},
      {{{"a.mp3", "x", "erro"}}, "pdf", dir, kNothingToExport},
      {{}, "txt", dir, kNothingToExport},
      {{{"a.mp3", "x"}}, "txt", dir / "nenhuma", kInvalidFolder},
      {{{"a.mp3", "x"}}, "txt", dir / "arquivo", kInvalidFolder},
      {{{"a.mp3", "x"}}, "txt", "", kInvalidFolder},
  };
  for (const auto& [items, formato, destino, text] : errors) {
    auto r = export_loose_files(*queue_of(items), formato, destino);
    ASSERT_FALSE(r.ok()) << formato << " " << destino;
    EXPECT_EQ(r.error().text, text);
  }
}

// A file that appears under the chosen name between the choice and the
// write is left alone; the export takes the next number.
TEST_F(LooseExport, TextFileThatAppearsMeanwhileIsNotReplaced) {
  // Both names must match what the export will try first: "entrevista.mp3" gives "entrevista.txt".
  RacingFileSystem racing(dir, "entrevista.txt");
  platform::ScopedFileSystem use(racing);
  auto q = queue_of({{"entrevista.mp3", "nosso"}});
  auto r = export_loose_files(*q, "txt", dir);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(file_bytes(dir / "entrevista.txt"), "de outro programa");
  EXPECT_EQ(file_bytes(dir / "entrevista (2).txt"), "\xEF\xBB\xBF" "nosso\n");
}

TEST_F(LooseExport, TextWriteFailureKeepsEarlierFiles) {
  testsupport::FaultyFileSystem disk;
  // The second of three files fails on writing. The export stops there, so "c.txt" is not
  // attempted, while "a.txt" was already complete and stays.
  disk.fail_write(testsupport::name_contains("b.txt"), ENOSPC);
  platform::ScopedFileSystem use(disk);
  auto q = queue_of({{"a.mp3", "x"}, {"b.mp3", "y"}, {"c.mp3", "z"}});
  auto r = export_loose_files(*q, "txt", dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, system_error_text(ENOSPC));
  // The file that failed is not left half written.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.txt"});
}

TEST_F(LooseExport, ClipboardText) {
  // One blank line separates a name from its text and also one item from the next. The middle item
  // has a text but is not "pronto", so it leaves no trace, not even a separator.
  EXPECT_EQ(loose_ready_text(*queue_of({{"a", "x"}, {"z", "w", "erro"}, {"b", "y"}})), "a\n\nx\n\nb\n\ny");
  EXPECT_EQ(loose_ready_text(*queue_of({{"a", "x", "ocioso"}})), "");
}

// Converts the document to flat XML in a "lo" subfolder and returns that file's content. HOME
// points at the given folder, which keeps the user's own office profile out of the test.
std::string fodt_of(const fs::path& docx, const fs::path& home) {
  const std::string cmd = "cd '" + docx.parent_path().string() + "' && HOME='" + home.string() +
                          "' soffice --headless --convert-to fodt --outdir lo '" + docx.filename().string() +
                          "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return file_bytes(docx.parent_path() / "lo" / (docx.stem().string() + ".fodt"));
}

TEST_F(LooseExport, DocumentParagraphsWithLineBreaks) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "libreoffice not installed";
  // The line breaks and the characters & < > are there to show that the first stay inside a
  // paragraph and the others are escaped in the XML.
  auto q = queue_of({{"primeira\nparte.mp3", "bom dia\ncartório & <tabelião>"}, {"b.ogg", "fim"}});
  const fs::path target = dir / "degravacoes.docx";
  auto r = export_loose_files(*q, "docx", target);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "DOCX salvo em " + target.string());

  const std::string body = fodt_of(target, dir);
  const auto start = body.find("<office:text");
  ASSERT_NE(start, std::string::npos) << body.substr(0, 400);
  const std::string text = body.substr(start);
  // Each paragraph's text, with a line break written as "|".
  std::vector<std::string> paragraphs;
  // Group 2 is the content and stays empty for a self-closed paragraph. [\s\S] is used because a
  // dot does not match a line break in this regex grammar.
  std::regex para(R"(<text:p[^>]*?(/>|>([\s\S]*?)</text:p>))");
  for (std::sregex_iterator it(text.begin(), text.end(), para), end; it != end; ++it) {
    std::string inner = (*it)[2].str();
    // Must come before the next replacement, which strips the remaining tags and would take the
    // line breaks with them.
    inner = std::regex_replace(inner, std::regex("<text:line-break/>"), "|");
    inner = std::regex_replace(inner, std::regex("<[^>]*>"), "");
    paragraphs.push_back(inner);
  }
  // The empty third paragraph is the one export_document puts between two items. The entities stay
  // as written because the helper does not decode them.
  EXPECT_EQ(paragraphs, (std::vector<std::string>{"primeira|parte.mp3", "bom dia|cartório &amp; &lt;tabelião&gt;", "",
                                                  "b.ogg", "fim"}));
}

// An existing document is replaced only by a whole new one.
TEST_F(LooseExport, DocumentWriteFailureKeepsTheOldFile) {
  const fs::path target = dir / "degravacoes.docx";
  std::ofstream(target) << "documento anterior";
  testsupport::FaultyFileSystem disk;
  // The flush of the temporary file fails, before the new document can take the target's name.
  disk.fail_flush(testsupport::temp_file_in(dir), EIO);
  platform::ScopedFileSystem use(disk);
  auto r = export_loose_files(*queue_of({{"a.mp3", "x"}}), "docx", target);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, system_error_text(EIO));
  EXPECT_EQ(file_bytes(target), "documento anterior");
  // The temporary file must be gone too, leaving just the old document.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"degravacoes.docx"});
}

TEST_F(LooseExport, DigestReadOnceAndKept) {
  const fs::path audio = dir / "fala.wav";
  auto q = new_loose_file_queue();
  add_loose_files(*q, {audio.string()});
  const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

  // Missing at first: no digest, nothing kept; computed once it is there.
  EXPECT_EQ(view_loose_file(*q, 0).hash, "");
  // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
  // view reads them.
  std::ofstream(audio, std::ios::binary) << "hello";
  testsupport::FaultyFileSystem disk;
  int reads = 0;
  // Counts the openings from here on; the failed view above came before this file system was in
  // place.
  disk.on_open_read(testsupport::name_contains("fala.wav"), [&](const fs::path&) { ++reads; });
  platform::ScopedFileSystem use(disk);
  const LooseFileText first = view_loose_file(*q, 0);
  EXPECT_EQ(first.to_json(), R"({"nome":"fala.wav","texto":"","hash":")" + hello_sha + "\"}");
  std::ofstream(audio, std::ios::binary) << "changed";
  // The content has changed, but the digest kept at the first successful view is returned and the
  // file is not opened again, so reads stays at 1.
  EXPECT_EQ(view_loose_file(*q, 0).hash, hello_sha);
  EXPECT_EQ(reads, 1);
  // No item has id 9, so the fields come back empty.
  EXPECT_EQ(view_loose_file(*q, 9).to_json(), R"({"nome":"","texto":"","hash":""})");
}

}  // namespace
