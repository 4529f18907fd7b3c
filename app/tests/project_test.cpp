/*
 * Exercises saving and loading of projects, both through the command harness and directly on the
 * file functions, against a small export built anew in a temporary folder for each test. The
 * command tests fill the harness state by hand, save it, and compare the written container, the
 * state and the replies; opening must then bring the saved work back. The other tests feed good
 * and broken records to the loader and kill a process in the middle of saving.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/media_fetch.hpp"
#include "app/project.hpp"
#include "core/files.hpp"
#include "core/whatsapp.hpp"
#include "core/zip.hpp"
#include "test_support.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lavrato-project-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array rather than
    // a string literal.
    root = mkdtemp(tmpl);
    fs::create_directories(root / "export/sub");
    put("export/IMG-1.jpg", "jpeg bytes");
    put("export/PTT-1.opus", std::string(100000, 'o'));
    put("export/sub/doc.pdf", "pdf");
    // The chat covers the cases a save has to sort out: one image cited twice, a voice note with
    // no file on disk (PTT-2.opus), an omitted medium, and a name written with a backslash.
    put("export/_chat.txt",
        "10/03/2024 09:00 - Ana: IMG-1.jpg (arquivo anexado)\n"
        "10/03/2024 09:01 - Ana: IMG-1.jpg (arquivo anexado)\n"
        "10/03/2024 09:02 - Bruno: PTT-1.opus (arquivo anexado)\n"
        "10/03/2024 09:03 - Bruno: PTT-2.opus (arquivo anexado)\n"
        "10/03/2024 09:04 - Bruno: <Mídia omitida>\n"
        "10/03/2024 09:05 - Ana: sub\\doc.pdf (arquivo anexado)\n");
  }
  void TearDown() override { fs::remove_all(root); }

  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next line reads them. Parent folders are not created here, and a failed write goes unreported.
  void put(const std::string& rel, const std::string& text) { std::ofstream(root / rel, std::ios::binary) << text; }

  void load_export(test::Harness& h) {
    h.state.conversation.set(parse_whatsapp(*read_file(root / "export/_chat.txt")));
    h.state.export_path.set(root / "export");
    // The edited text differs from the segment text, so a round trip that kept only one of them
    // would show.
    h.state.transcripts->set({{"PTT-1.opus", VoiceTranscript{{{0, 1500, "oi"}}, "oi, editado", true}}});
    h.state.range.set(DateRange{std::chrono::year{2024} / 3 / 10, std::nullopt});
    h.state.gerar_modo.set("split");
  }

  // Names come back in archive order, so comparing the whole vector also fixes the order of the
  // entries. The archive is dereferenced unchecked: the file must exist and be a ZIP.
  static std::vector<std::string> entry_names(const fs::path& p) {
    std::vector<std::string> out;
    auto zip = ZipArchive::open(p);
    for (const auto& e : zip->entries()) out.push_back(e.name);
    return out;
  }

  fs::path root;
};

}  // namespace

TEST_F(ProjectTest, SelfContainedRoundTripAndTransitions) {
  test::TempAppData appdata;
  test::Harness h;
  // With no conversation loaded there is nothing to write, and the command answers with an error
  // text before any state is set.
  EXPECT_EQ(h.call("salvar_projeto", R"({"path":"/tmp/x.lavrato"})").body, "nada para salvar");
  load_export(h);
  // A copy, because novo_projeto empties the state further down and the reopened conversation is
  // compared with this one.
  const auto conversation = *h.state.conversation.get();
  const fs::path target = root / "conferencia.lavrato";
  auto r = h.call("salvar_projeto", "{\"path\":\"" + target.string() + "\"}");
  ASSERT_TRUE(r.ok) << r.body;
  // One entry per medium, first occurrences only; the missing voice note and
  // the omitted medium are left out; "\" becomes "/".
  EXPECT_EQ(entry_names(target),
            (std::vector<std::string>{"project.json", "acervo/IMG-1.jpg", "acervo/PTT-1.opus", "acervo/sub/doc.pdf"}));
  auto zip = *ZipArchive::open(target);
  // Entry 0 is the JSON record, which is compressed; entry 2 is the voice note, which is stored as
  // it is.
  EXPECT_EQ(zip.entries()[0].method, zip_method::kDeflate);
  EXPECT_EQ(zip.entries()[2].method, zip_method::kStored);
  EXPECT_EQ(*zip.read_whole(2), std::string(100000, 'o'));
  // The container is now the export origin and the project path.
  EXPECT_EQ(h.call("projeto_path").body, "\"" + target.string() + "\"");
  EXPECT_NE(h.call("estado").body.find("\"path\":\"" + target.string() + "\""), std::string::npos);
  // No temporary file is left beside it.
  std::size_t files = 0;
  // Two entries are expected directly under the root: the export folder and the saved project.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++files;
  EXPECT_EQ(files, 2u);

  // Saving again onto itself reads the media from the old container, and
  // later reads see the new file, not an index of the old one.
  ASSERT_EQ(*resolve_media(target, "PTT-1.opus"), std::string(100000, 'o'));
  // The extra transcript changes the record but not the media, so the second save must show 2
  // transcripts and still 4 entries.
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
  // An open-ended range is written with a null "to" rather than leaving the key out.
  EXPECT_NE(r.body.find("\"from\":\"2024-03-10\",\"to\":null,\"degravado\":true"), std::string::npos) << r.body;
  EXPECT_EQ(*h.state.conversation.get(), conversation);
  EXPECT_EQ(h.state.transcripts->get().at("PTT-1.opus").edited_text, "oi, editado");
  EXPECT_EQ(h.state.gerar_modo.get(), "split");
  EXPECT_EQ(h.state.export_path.get(), target);
  EXPECT_TRUE(h.state.prepared->load());
}

TEST_F(ProjectTest, PlainProjectKeepsTheExportPath) {
  test::TempAppData appdata;
  test::Harness h;
  load_export(h);
  // With this setting off the project holds only its record, so the media must still be found
  // through the original export folder.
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
  // Position 0 ties the match to the start of the text, which fixes the key order and the
  // two-space indentation as well as the values.
  EXPECT_EQ(text.find("{\n  \"format\": 1,\n  \"export_path\": \"\",\n  \"range\": {\n"), 0u);
  put("p.json", text);
  EXPECT_EQ(*load_project_file(root / "p.json"), f);
  put("bom.json", "\xEF\xBB\xBF" + text);
  EXPECT_EQ(load_project_file(root / "bom.json").error().text, "arquivo de projeto inválido");
  // A different format number is accepted, and the absent optional keys fall back to an empty mode
  // and to not prepared.
  put("min.json", R"({"format":7,"export_path":"","range":{},"conversation":{"source":"meta","participants":[],"messages":[]},"transcripts":{}})");
  auto min = load_project_file(root / "min.json");
  ASSERT_TRUE(min);
  EXPECT_EQ(min->gerar_modo, "");
  EXPECT_FALSE(min->prepared);
  // In turn: "range" missing, "export_path" null, "conversation" null. Each must fail, unlike the
  // optional keys above.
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

TEST_F(ProjectTest, RefusesToOverwriteTheExportAndWhileAJobRuns) {
  test::TempAppData appdata;
  test::Harness h;
  load_export(h);
  fs::path chat = root / "export/_chat.txt";
  // The origin is set to the chat file itself, so the save target and the export are the same
  // path.
  h.state.export_path.set(chat);
  auto r = h.call("salvar_projeto", "{\"path\":\"" + chat.string() + "\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "o projeto não pode ser salvo sobre o próprio arquivo da exportação");
  EXPECT_NE(read_file(chat)->find("IMG-1.jpg"), std::string::npos);

  // Only the flag is raised, no job runs. The path given to abrir_projeto below does not matter,
  // since the busy answer is expected instead of a file error.
  h.state.job->with([](JobControl& j) { j.running = true; });
  EXPECT_EQ(h.call("novo_projeto").body, "já está processando");
  EXPECT_EQ(h.call("abrir_projeto", R"({"path":"/tmp/none.lavrato"})").body, "já está processando");
  EXPECT_TRUE(h.state.conversation.get().has_value());
}

TEST_F(ProjectTest, AKilledSaveLeavesTheOldFileOrTheNewOneWhole) {
  const fs::path target = root / "crash.lavrato";
  SaveFile old_record;
  old_record.gerar_modo = "old";
  // A complete file must exist first, so that a kill during the very first save still leaves
  // something to load.
  ASSERT_TRUE(write_project_file(target, old_record, {}, root / "export"));
  // A new record with several megabytes of media, so that a save takes a while.
  put("export/big.bin", std::string(8 << 20, 'b'));
  SaveFile new_record;
  new_record.gerar_modo = "new";
  new_record.self_contained = true;
  const std::vector<std::string> media = {"big.bin", "PTT-1.opus"};
  // Even steps write the old record, odd steps the new one. The wait grows from 500 µs at step 0
  // to 22,500 µs at step 11, which spreads the kills over different moments of a save.
  for (int step = 0; step < 12; ++step) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot fall back into the test runner, and the
      // kill finds it saving over and over.
      for (;;) (void)write_project_file(target, step % 2 ? new_record : old_record, media, root / "export");
    }
    usleep(static_cast<useconds_t>(2000 * step + 500));
    kill(pid, SIGKILL);
    // The child must be gone before the file is read and before the next step forks another
    // writer.
    waitpid(pid, nullptr, 0);
    auto r = load_project_file(target);
    ASSERT_TRUE(r) << "step " << step << ": " << r.error().text;
    // Either value is right: a kill at step 1 may come before its first save is complete, which
    // leaves "old" from before.
    EXPECT_TRUE(r->gerar_modo == "old" || r->gerar_modo == "new");
  }
}
