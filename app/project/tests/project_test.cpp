#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>

#include "media/media_fetch.hpp"
#include "app/import.hpp"
#include "app/project.hpp"
#include "core/files.hpp"
#include "core/whatsapp.hpp"
#include "core/zip.hpp"
#include "test_support.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/files.hpp"
#include "testsupport/growth.hpp"
#include "testsupport/zip.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "export/sub");
    put("export/IMG-1.jpg", "jpeg bytes");
    put("export/PTT-1.opus", std::string(100000, 'o'));
    put("export/sub/doc.pdf", "pdf");
    put("export/_chat.txt",
        "10/03/2024 09:00 - Ana: IMG-1.jpg (arquivo anexado)\n"
        "10/03/2024 09:01 - Ana: IMG-1.jpg (arquivo anexado)\n"
        "10/03/2024 09:02 - Bruno: PTT-1.opus (arquivo anexado)\n"
        "10/03/2024 09:03 - Bruno: PTT-2.opus (arquivo anexado)\n"
        "10/03/2024 09:04 - Bruno: <Mídia omitida>\n"
        "10/03/2024 09:05 - Ana: sub\\doc.pdf (arquivo anexado)\n");
  }
  void put(const std::string& rel, const std::string& text) { std::ofstream(root / rel, std::ios::binary) << text; }

  void load_export(test::Harness& h) {
    h.state.conversation.set(parse_whatsapp(*read_file(root / "export/_chat.txt")).value());
    h.state.export_path.set(root / "export");
    h.state.transcripts->set({{"PTT-1.opus", VoiceTranscript{{{0, 1500, "oi"}}, "oi, editado", true}}});
    h.state.range.set(DateRange{std::chrono::year{2024} / 3 / 10, std::nullopt});
    h.state.gerar_modo.set("split");
  }

  static std::vector<std::string> entry_names(const fs::path& p) {
    std::vector<std::string> out;
    auto zip = ZipArchive::open(p);
    for (const auto& e : zip->entries()) out.push_back(e.name);
    return out;
  }

  testsupport::TempDir tmp_{"lavrato-project"};
  fs::path root = tmp_.path();
};

}  // namespace

TEST_F(ProjectTest, SelfContainedRoundTripAndTransitions) {
  test::TempAppData appdata;
  test::Harness h;
  EXPECT_EQ(h.call("salvar_projeto", R"({"path":"/tmp/x.lavrato"})").body, "nada para salvar");
  load_export(h);
  const auto conversation = *h.state.conversation.get();
  const fs::path target = root / "conferencia.lavrato";
  auto r = h.call("salvar_projeto", "{\"path\":\"" + target.string() + "\"}");
  ASSERT_TRUE(r.ok) << r.body;
  // One entry per medium, first occurrences only; the missing voice note and
  // the omitted medium are left out; "\" becomes "/".
  EXPECT_EQ(entry_names(target),
            (std::vector<std::string>{"project.json", "acervo/IMG-1.jpg", "acervo/PTT-1.opus", "acervo/sub/doc.pdf"}));
  auto zip = *ZipArchive::open(target);
  EXPECT_EQ(zip.entries()[0].method, zip_method::kDeflate);
  EXPECT_EQ(zip.entries()[2].method, zip_method::kStored);
  EXPECT_EQ(*zip.read_whole(2), std::string(100000, 'o'));
  // The container is now the export origin and the project path.
  EXPECT_EQ(h.call("projeto_path").body, "\"" + target.string() + "\"");
  EXPECT_NE(h.call("estado").body.find("\"path\":\"" + target.string() + "\""), std::string::npos);
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++files;
  EXPECT_EQ(files, 2u);

  // Saving again onto itself reads the media from the old container, and
  // later reads see the new file, not an index of the old one.
  ASSERT_EQ(*resolve_media(target, "PTT-1.opus"), std::string(100000, 'o'));
  h.state.transcripts->with([](TranscriptMap& m) { m["IMG-1.jpg"] = VoiceTranscript{}; });
  ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + target.string() + "\"}").ok);
  EXPECT_EQ(entry_names(target).size(), 4u);
  EXPECT_EQ(*resolve_media(target, "sub\\doc.pdf"), "pdf");
  EXPECT_EQ(load_project_file(target)->transcripts.size(), 2u);

  // A new project empties everything; opening restores the work.
  EXPECT_TRUE(h.call("novo_projeto").ok);
  EXPECT_EQ(h.call("estado").body, "null");
  EXPECT_EQ(h.call("projeto_path").body, "null");
  r = h.call("abrir_projeto", "{\"path\":\"" + target.string() + "\"}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_NE(r.body.find("\"from\":\"2024-03-10\",\"to\":null,\"degravado\":true"), std::string::npos) << r.body;
  EXPECT_EQ(*h.state.conversation.get(), conversation);
  EXPECT_EQ(h.state.transcripts->get().at("PTT-1.opus").edited_text, "oi, editado");
  EXPECT_EQ(h.state.gerar_modo.get(), "split");
  EXPECT_EQ(h.state.export_path.get(), target);
  EXPECT_TRUE(h.state.prepared->load());

  // A failed import leaves the open project; a successful one ends it, so
  // the next save asks for a file instead of writing over this one.
  EXPECT_FALSE(h.call("analisar_export", "{\"path\":\"" + (root / "nao-existe").string() + "\"}").ok);
  EXPECT_EQ(h.call("projeto_path").body, "\"" + target.string() + "\"");
  r = h.call("analisar_export", "{\"path\":\"" + (root / "export").string() + "\"}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(h.call("projeto_path").body, "null");
}

TEST_F(ProjectTest, PlainProjectKeepsTheExportPath) {
  test::TempAppData appdata;
  test::Harness h;
  load_export(h);
  h.state.settings.with([](Settings& s) { s.incluir_acervo_no_projeto = false; });
  const fs::path target = root / "plain.lavrato";
  ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + target.string() + "\"}").ok);
  EXPECT_EQ(entry_names(target), std::vector<std::string>{"project.json"});
  auto record = load_project_file(target);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->self_contained);
  EXPECT_EQ(record->export_path, (root / "export").string());
  EXPECT_EQ(h.state.export_path.get(), root / "export");

  // An import keeps the project path; a pending picker list is cleared by opening.
  h.state.pending_threads.set({Conversation{}, Conversation{}});
  ASSERT_TRUE(h.call("abrir_projeto", "{\"path\":\"" + target.string() + "\"}").ok);
  EXPECT_TRUE(h.state.pending_threads.get().empty());
  EXPECT_EQ(h.state.export_path.get(), root / "export");
}

TEST_F(ProjectTest, ReadingRules) {
  SaveFile f;
  f.conversation.messages.push_back({*LocalDateTime::from_parts(2024, 1, 2, 3, 4, 5), "a", TextContent{"oi"}, std::nullopt});
  json::Writer w(true);
  write_save_file(w, f);
  const std::string text = w.take();
  EXPECT_EQ(text.find("{\n  \"format\": 1,\n  \"export_path\": \"\",\n  \"range\": {\n"), 0u);
  put("p.json", text);
  EXPECT_EQ(*load_project_file(root / "p.json"), f);
  put("bom.json", "\xEF\xBB\xBF" + text);
  EXPECT_EQ(load_project_file(root / "bom.json").error().text, "arquivo de projeto inválido");
  put("min.json", R"({"format":7,"export_path":"","range":{},"conversation":{"source":"meta","participants":[],"messages":[]},"transcripts":{}})");
  auto min = load_project_file(root / "min.json");
  ASSERT_TRUE(min);
  EXPECT_EQ(min->gerar_modo, "");
  EXPECT_FALSE(min->prepared);
  for (const char* bad : {R"({"format":1,"export_path":"","conversation":{"source":"meta","participants":[],"messages":[]},"transcripts":{}})",
                          R"({"format":1,"export_path":null,"range":{},"conversation":{"source":"meta","participants":[],"messages":[]},"transcripts":{}})",
                          R"({"format":1,"export_path":"","range":{},"conversation":null,"transcripts":{}})"}) {
    put("bad.json", bad);
    EXPECT_EQ(load_project_file(root / "bad.json").error().text, "arquivo de projeto inválido") << bad;
  }
  EXPECT_EQ(load_project_file(root / "none.json").error().text, "No such file or directory (os error 2)");
  // A ZIP without "project.json" is read as plain JSON.
  std::string cmd = "cd '" + root.string() + "' && zip -q nop.zip export/IMG-1.jpg";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(load_project_file(root / "nop.zip").error().text, "arquivo de projeto inválido");
  // An invalid record inside a container.
  cmd = "cd '" + root.string() + "' && cp bad.json project.json && zip -q badp.zip project.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(load_project_file(root / "badp.zip").error().text, "projeto inválido");
}

// The record's reader is stricter than a reply's or the settings': no array
// form, a key named twice or a required one absent refused before any value
// is read, the values read in the described order, the format number's own
// text.
TEST(SaveFileRecord, ReaderRules) {
  EXPECT_TRUE(record_in_member_order<SaveFile>());
  const std::string tail = R"("range":{},"conversation":{"source":"meta","participants":[],"messages":[]},"transcripts":{}})";
  struct Case {
    std::string json;
    const char* error;
  } cases[] = {
      {R"([1,"",{},{"source":"meta","participants":[],"messages":[]},{}])", "invalid type: sequence, expected struct SaveFile"},
      {R"({"format":-1,"export_path":"",)" + tail, "invalid type: integer `-1`, expected u32"},
      {R"({"format":4294967296,"export_path":"",)" + tail, "invalid type: integer `4294967296`, expected u32"},
      {R"({"export_path":5,"format":1,"format":1})", "duplicate field `format`"},
      {R"({"gerar_modo":5,"format":1,"export_path":"","range":{}})", "missing field `conversation`"},
      {R"({"prepared":1,"export_path":2,"format":1,)" + tail, "invalid type: integer `2`, expected a string"},
      {R"({"format":1,"export_path":"","range":{},"conversation":{},"transcripts":{}})", "missing field `source`"},
  };
  for (const Case& c : cases) {
    auto r = read_save_file(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text, c.error) << c.json;
  }
  auto r = read_save_file(R"({"format":4294967295,"self_contained":true,"export_path":"e","mais":[],)" + tail);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->format, 4294967295u);
  EXPECT_EQ(r->export_path, "e");
  EXPECT_TRUE(r->self_contained);
}

TEST_F(ProjectTest, RefusesToOverwriteTheExportAndWhileAJobRuns) {
  test::TempAppData appdata;
  test::Harness h;
  load_export(h);
  fs::path chat = root / "export/_chat.txt";
  h.state.export_path.set(chat);
  auto r = h.call("salvar_projeto", "{\"path\":\"" + chat.string() + "\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "o projeto não pode ser salvo sobre o próprio arquivo da exportação");
  EXPECT_NE(read_file(chat)->find("IMG-1.jpg"), std::string::npos);

  h.state.job->with([](JobControl& j) { j.running = true; });
  EXPECT_EQ(h.call("novo_projeto").body, "já está processando");
  EXPECT_EQ(h.call("abrir_projeto", R"({"path":"/tmp/none.lavrato"})").body, "já está processando");
  EXPECT_TRUE(h.state.conversation.get().has_value());
}

// A medium whose bytes turn out damaged while the project is written (here a
// stored entry of the export archive that fails its CRC-32) is left out, and
// the rest is saved, under a name as long as the file system takes.
TEST_F(ProjectTest, UnreadableMediumIsLeftOutOfTheSave) {
  std::string damaged;
  for (int i = 0; i < 512; ++i) damaged.push_back(static_cast<char>((i * 7919 + i / 3) % 251));
  const fs::path origin = root / "export.zip";
  testsupport::write_zip(origin, {{"IMG-1.jpg", "jpeg bytes"}, {"bad.opus", damaged}, {"sub/doc.pdf", "pdf"}});
  std::string zip = testsupport::file_bytes(origin);
  const auto at = zip.find(damaged);
  ASSERT_NE(at, std::string::npos);  // stored as it is
  zip[at + 100] = static_cast<char>(zip[at + 100] ^ 0x55);
  testsupport::write_whole(origin, zip);

  SaveFile record;
  record.self_contained = true;
  const fs::path target = root / (std::string(238, 'p') + ".lavrato");
  Status s = write_project_file(target, record, {"IMG-1.jpg", "bad.opus", "sub/doc.pdf"}, origin);
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(entry_names(target), (std::vector<std::string>{"project.json", "acervo/IMG-1.jpg", "acervo/sub/doc.pdf"}));
  EXPECT_EQ(*resolve_media(target, "sub/doc.pdf"), "pdf");
  EXPECT_EQ(testsupport::names_in(root), (std::vector<std::string>{"export", "export.zip", target.filename().string()}));
}

TEST_F(ProjectTest, FailedSaveKeepsThePreviousFile) {
  const fs::path target = root / "salvo.lavrato";
  SaveFile old_record;
  old_record.gerar_modo = "old";
  ASSERT_TRUE(write_project_file(target, old_record, {}, root / "export"));
  const std::string before = testsupport::file_bytes(target);
  const auto names = testsupport::names_in(root);
  SaveFile new_record;
  new_record.gerar_modo = "new";
  new_record.self_contained = true;
  testsupport::FaultyFileSystem disk;
  disk.fail_rename(testsupport::name_contains("salvo.lavrato"), EACCES);
  platform::ScopedFileSystem use(disk);
  Status s = write_project_file(target, new_record, {"IMG-1.jpg"}, root / "export");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, system_error_text(EACCES));
  EXPECT_EQ(disk.failures(), 1);
  EXPECT_EQ(testsupport::file_bytes(target), before);
  EXPECT_EQ(testsupport::names_in(root), names);
}

TEST_F(ProjectTest, AKilledSaveLeavesTheOldFileOrTheNewOneWhole) {
  const fs::path target = root / "crash.lavrato";
  SaveFile old_record;
  old_record.gerar_modo = "old";
  ASSERT_TRUE(write_project_file(target, old_record, {}, root / "export"));
  // A new record with several megabytes of media, so that a save takes a while.
  put("export/big.bin", std::string(8 << 20, 'b'));
  SaveFile new_record;
  new_record.gerar_modo = "new";
  new_record.self_contained = true;
  const std::vector<std::string> media = {"big.bin", "PTT-1.opus"};
  for (int step = 0; step < 12; ++step) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) (void)write_project_file(target, step % 2 ? new_record : old_record, media, root / "export");
    }
    usleep(static_cast<useconds_t>(2000 * step + 500));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto r = load_project_file(target);
    ASSERT_TRUE(r) << "step " << step << ": " << r.error().text;
    EXPECT_TRUE(r->gerar_modo == "old" || r->gerar_modo == "new");
  }
}

TEST_F(ProjectTest, RefusesASaveOntoAnyFileTheExportReads) {
  test::TempAppData appdata;
  test::Harness h;
  load_export(h);
  fs::create_directories(root / "tg");
  put("tg/result.json", R"({"messages":[]})");
  std::string cmd = "cd '" + root.string() + "' && zip -qr export.zip export";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const struct {
    fs::path origin, target;
  } refused[] = {
      {root / "export", root / "export/_chat.txt"},      // a folder export's chat file
      {root / "export", root / "export/IMG-1.jpg"},      // one of its media
      {root / "export", root / "export/sub/doc.pdf"},    // one in a subfolder
      {root / "export", root / "export/sub/../PTT-1.opus"},
      {root / "tg", root / "tg/result.json"},            // a Telegram folder's message file
      {root / "export.zip", root / "export.zip"},        // the archive itself
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target);
    h.state.export_path.set(c.origin);
    const std::string before = testsupport::file_bytes(c.target);
    auto r = h.call("salvar_projeto", "{\"path\":\"" + c.target.string() + "\"}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "o projeto não pode ser salvo sobre o próprio arquivo da exportação");
    EXPECT_EQ(testsupport::file_bytes(c.target), before);
  }
  EXPECT_FALSE(h.state.project_path.get());

  // A new file in the export folder is no file of the export, and once it
  // holds the project it may be saved over.
  h.state.export_path.set(root / "export");
  h.state.settings.with([](Settings& s) { s.incluir_acervo_no_projeto = false; });
  const fs::path inside = root / "export/conferencia.lavrato";
  ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + inside.string() + "\"}").ok);
  ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + inside.string() + "\"}").ok);
  EXPECT_EQ(entry_names(inside), std::vector<std::string>{"project.json"});
}

TEST_F(ProjectTest, AReopenedSelfContainedProjectKeepsItsMediaWithTheSettingOff) {
  test::TempAppData appdata;
  test::Harness h;
  load_export(h);
  const fs::path target = root / "conferencia.lavrato";
  ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + target.string() + "\"}").ok);
  const auto media = entry_names(target);
  ASSERT_EQ(media.size(), 4u);
  ASSERT_TRUE(h.call("novo_projeto").ok);
  ASSERT_TRUE(h.call("abrir_projeto", "{\"path\":\"" + target.string() + "\"}").ok);

  // With the setting off, a save onto itself or elsewhere still carries
  // every medium of the container it reads from.
  h.state.settings.with([](Settings& s) { s.incluir_acervo_no_projeto = false; });
  const fs::path copy = root / "copia.lavrato";
  for (const fs::path& p : {target, copy}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + p.string() + "\"}").ok);
    EXPECT_EQ(entry_names(p), media);
    EXPECT_TRUE(load_project_file(p)->self_contained);
    EXPECT_EQ(*resolve_media(p, "PTT-1.opus"), std::string(100000, 'o'));
  }
}

TEST_F(ProjectTest, AnExportPathWithoutAnExportOpensWithoutOrigin) {
  test::TempAppData appdata;
  test::Harness h;
  // A folder that holds files with the media names but no export, and one
  // that does not exist.
  fs::create_directories(root / "outra");
  put("outra/IMG-1.jpg", "not the evidence");
  for (const fs::path& folder : {root / "outra", root / "nao-existe"}) {
    SCOPED_TRACE(folder);
    SaveFile record;
    record.export_path = folder.string();
    record.conversation = parse_whatsapp(*read_file(root / "export/_chat.txt")).value();
    const fs::path project = root / "recebido.lavrato";
    ASSERT_TRUE(write_project_file(project, record, {}, Path()));
    auto r = h.call("abrir_projeto", "{\"path\":\"" + project.string() + "\"}");
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_NE(r.body.find("\"path\":\"\""), std::string::npos) << r.body;
    EXPECT_FALSE(h.state.export_path.get());
    EXPECT_EQ(h.call("audio_data_url", R"({"filename":"IMG-1.jpg"})").body, "origem não definida");
  }
}

// A self-contained save reads each medium once, through one open archive:
// each file of a folder export is opened once (none for a missing one), and
// the time of a save from a zipped export grows with its count of media.
TEST_F(ProjectTest, SelfContainedSaveReadsEachMediumOnceInLinearTime) {
  SaveFile record;
  record.self_contained = true;
  {
    testsupport::FaultyFileSystem disk;
    std::map<std::string, int> opens;
    disk.on_open_read(testsupport::inside(root / "export"), [&](const fs::path& p) { ++opens[p.filename().string()]; });
    platform::ScopedFileSystem use(disk);
    ASSERT_TRUE(write_project_file(root / "p.lavrato", record, {"IMG-1.jpg", "PTT-1.opus", "PTT-2.opus", "sub\\doc.pdf"},
                                   root / "export"));
    EXPECT_EQ(opens, (std::map<std::string, int>{{"IMG-1.jpg", 1}, {"PTT-1.opus", 1}, {"doc.pdf", 1}}));
  }
  EXPECT_EQ(entry_names(root / "p.lavrato"),
            (std::vector<std::string>{"project.json", "acervo/IMG-1.jpg", "acervo/PTT-1.opus", "acervo/sub/doc.pdf"}));

  testsupport::expect_linear_growth([&](std::size_t n) -> std::function<void()> {
    std::vector<testsupport::ZipItem> items;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
      names.push_back("IMG-" + std::to_string(i) + ".jpg");
      items.push_back({"WhatsApp/" + names.back(), "jpeg " + std::to_string(i)});
    }
    names.push_back("ausente.jpg");
    const fs::path zip = root / (std::to_string(n) + ".zip");
    testsupport::write_zip(zip, items);
    const fs::path target = root / (std::to_string(n) + ".lavrato");
    return [=] {
      ASSERT_TRUE(write_project_file(target, record, names, zip));
      EXPECT_EQ(entry_names(target).size(), n + 1);
    };
  });
}

// The container's entry times are the time of writing in UTC, in the DOS
// date and time fields of each entry.
TEST_F(ProjectTest, EntryTimesAreUtc) {
  SaveFile record;
  record.self_contained = true;
  const std::time_t before = std::time(nullptr);
  {
    // Three hours behind UTC, all year.
    testsupport::ScopedVariable zone("TZ", "<-03>3");
    tzset();
    const Status written = write_project_file(root / "p.lavrato", record, {"IMG-1.jpg"}, root / "export");
    ASSERT_TRUE(written) << written.error().text;
  }
  tzset();
  const std::time_t after = std::time(nullptr);
  const std::string bytes = testsupport::file_bytes(root / "p.lavrato");
  // Each central directory record: signature, then the time and date at 12.
  std::vector<std::time_t> times;
  for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    auto u16 = [&](std::size_t k) {
      return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) |
             static_cast<unsigned>(static_cast<unsigned char>(bytes[k + 1])) << 8;
    };
    const unsigned time = u16(at + 12), date = u16(at + 14);
    std::tm tm{};
    tm.tm_year = static_cast<int>(date >> 9) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>(time & 31) * 2;
    times.push_back(timegm(&tm));
  }
  ASSERT_EQ(times.size(), 2u);
  for (std::time_t t : times) {
    EXPECT_GE(t, before - 2);
    EXPECT_LE(t, after);
  }
}

// An import that installs while a self-contained save is writing keeps its
// own origin: the save does not put its project file in the origin's place.
TEST_F(ProjectTest, AnImportDuringASaveKeepsItsOrigin) {
  test::TempAppData appdata;
  test::Harness h;
  load_export(h);
  fs::create_directories(root / "outra");
  put("outra/_chat.txt", "11/03/2024 10:00 - Caio: outra conversa\n");
  const Conversation imported = parse_whatsapp(*read_file(root / "outra/_chat.txt")).value();
  testsupport::FaultyFileSystem disk;
  int installs = 0;
  disk.on_open_read(testsupport::name_contains("PTT-1.opus"), [&](const fs::path&) {
    if (installs++ == 0) {
      EXPECT_TRUE(install_conversation(imported, root / "outra", h.state).ok());
    }
  });
  platform::ScopedFileSystem use(disk);
  const fs::path target = root / "conferencia.lavrato";
  ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + target.string() + "\"}").ok);
  ASSERT_GE(installs, 1);
  EXPECT_EQ(entry_names(target).size(), 4u);
  EXPECT_EQ(h.state.conversation.get(), imported);
  EXPECT_EQ(h.state.export_path.get(), root / "outra");

  // With no change meanwhile the container becomes the origin.
  const fs::path second = root / "segunda.lavrato";
  ASSERT_TRUE(h.call("salvar_projeto", "{\"path\":\"" + second.string() + "\"}").ok);
  EXPECT_EQ(h.state.export_path.get(), second);
}
