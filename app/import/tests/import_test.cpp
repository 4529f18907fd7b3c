/*
 * Drives the import commands through the test harness, on small exports written to a temporary
 * folder, and checks both the reply text and the AppState left behind. The cases cover format
 * detection, the picker with its time shift, refusals that must leave the conversation alone, and
 * paths relative to the current folder. Fixtures have to be on disk before the call that reads or
 * zips them.
 */
#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "app/import.hpp"
#include "test_support.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {


// Each test gets its own fixture object and so its own folder tree. Member order matters: root is
// initialised from tmp_, which must therefore be declared first.
class ImportTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& rel, const std::string& text) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned. Binary mode keeps line ends as written.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Changes into the folder first, so entry names carry no leading folder, and writes the archive
  // beside the folder, not inside it. Needs the zip program on the machine.
  fs::path zip_folder(const std::string& folder) {
    std::string cmd = "cd '" + (root / folder).string() + "' && zip -qr '" + (root / (folder + ".zip")).string() + "' .";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return root / (folder + ".zip");
  }
  // The path goes into the JSON without escaping, so it must hold no quotes or backslashes.
  Reply analyse(test::Harness& h, const fs::path& p) {
    return h.call("analisar_export", "{\"path\":\"" + p.string() + "\"}");
  }
  testsupport::TempDir tmp_{"lavrato-import"};
  fs::path root = tmp_.path();
};

// 2024-01-15 12:00:00 UTC and one day later.
constexpr const char* kMetaAna =
    R"({"participants":[{"name":"Ana"},{"name":"Eu"}],"title":"Ana","messages":[)"
    R"({"sender_name":"Ana","timestamp_ms":1705320000000,"content":"Oi"}]})";
// 1705406400000 - 1705320000000 = 86400000 ms, exactly one day after Ana's message, so Bruno's
// conversation comes first in the picker.
constexpr const char* kMetaBruno =
    R"({"participants":[{"name":"Bruno"}],"title":"Bruno","messages":[)"
    R"({"sender_name":"Bruno","timestamp_ms":1705406400000,"content":"Olá"}]})";

}  // namespace

// Every fixture holds exactly one message, so one set of checks serves all twelve cases.
TEST_F(ImportTest, EveryFormatFromAFolderAZipAndAFile) {
  test::TempAppData appdata;
  test::Harness h;
  put("tg/result.json", R"({"messages":[{"type":"message","date":"2024-03-12T10:30:45","from":"Ana","from_id":"u1","text":"Oi"}]})");
  put("wa/_chat.txt", "12/03/2024 10:30 - Ana: Oi\n");
  put("dc/geral.json", R"({"guild":{"name":"g"},"channel":{"name":"geral"},"messages":[)"
                       R"({"timestamp":"2024-03-12T10:00:00Z","author":{"id":"1","name":"ana"},"content":"a"}]})");
  put("mt/message_1.json", kMetaAna);
  struct Case {
    fs::path path;
    const char* source;
    fs::path origin;
  } cases[] = {
      {root / "tg", "Telegram", root / "tg"},
      {root / "tg/result.json", "Telegram", root / "tg"},
      {zip_folder("tg"), "Telegram", root / "tg.zip"},
      {root / "wa", "WhatsApp", root / "wa"},
      {root / "wa/_chat.txt", "WhatsApp", root / "wa"},
      {zip_folder("wa"), "WhatsApp", root / "wa.zip"},
      {root / "dc", "Discord", root / "dc"},
      {root / "dc/geral.json", "Discord", root / "dc"},
      {zip_folder("dc"), "Discord", root / "dc.zip"},
      {root / "mt", "Meta", root / "mt"},
      {root / "mt/message_1.json", "Meta", root / "mt"},
      {zip_folder("mt"), "Meta", root / "mt.zip"},
  };
  for (const auto& c : cases) {
    auto r = analyse(h, c.path);
    ASSERT_TRUE(r.ok) << c.path << ": " << r.body;
    EXPECT_NE(r.body.find(std::string("{\"source\":\"") + c.source + "\""), std::string::npos) << r.body;
    // The comma closes the number, so a count such as 10 would not match.
    EXPECT_NE(r.body.find("\"messages\":1,"), std::string::npos) << c.path << r.body;
    EXPECT_EQ(h.state.export_path.get(), c.origin) << c.path;
  }
  // No finder matches an empty path, so the text of the last one, WhatsApp's, comes back.
  EXPECT_EQ(analyse(h, fs::path()).body, "aponte a pasta exportada, o arquivo .zip ou o .txt da conversa");
  // An empty result.json is still taken as Telegram: its own error is the reply and the other
  // formats are not tried.
  put("bad/result.json", "");
  EXPECT_EQ(analyse(h, root / "bad").body, "result.json inválido: EOF while parsing a value at line 1 column 0");
}

TEST_F(ImportTest, InstallStepsPickerAndZones) {
  testsupport::ScopedTimeZone zone("<-03>3");  // three hours behind UTC, no summer time
  test::TempAppData appdata;
  test::Harness h;
  put("inbox/ana_1/message_1.json", kMetaAna);
  put("inbox/bruno_2/message_1.json", kMetaBruno);
  // Has no messages, so the import drops it and thread_count below is 2, not 3.
  put("inbox/vazio_3/message_1.json", R"({"participants":[],"messages":[]})");
  // Values of an earlier session, set so that the checks after the import can tell a reset from a
  // default.
  h.state.project_path.set(fs::path("/p/conferencia.lavrato"));
  h.state.transcripts->set({{"x.opus", VoiceTranscript{}}});
  h.state.gerar_modo.set("split");
  h.state.prepared->store(true);

  auto r = analyse(h, root / "inbox");
  ASSERT_TRUE(r.ok) << r.body;
  // With the choice still open the summary carries only the source and the thread count; the other
  // counts are zero and the dates null.
  EXPECT_EQ(r.body, R"({"source":"Meta","participants":[],"messages":0,"audios_a_degravar":0,"images":0,"videos":0,)"
                    R"("documents":0,"total_files":0,"date_from":null,"date_to":null,"needs_selection":true,"thread_count":2})");
  EXPECT_FALSE(h.state.conversation.get());
  EXPECT_TRUE(h.state.transcripts->get().empty());
  EXPECT_EQ(h.state.gerar_modo.get(), "merged");
  EXPECT_FALSE(h.state.prepared->load());
  EXPECT_FALSE(h.state.project_path.get());  // the new work is not that project

  // Most recent first; times shifted from UTC to the local zone.
  auto list = h.call("meta_conversas").body;
  EXPECT_EQ(list, R"([{"index":0,"title":"Bruno","participants":["Bruno"],"messages":1,"audios":0,"images":0,)"
                  R"("date_from":"2024-01-16","date_to":"2024-01-16"},{"index":1,"title":"Ana","participants":["Ana","Eu"],)"
                  R"("messages":1,"audios":0,"images":0,"date_from":"2024-01-15","date_to":"2024-01-15"}])");
  // Index 1 is Ana, the older one: 12:00 UTC less three hours is 09:00 on the same day.
  EXPECT_EQ(h.state.pending_threads.get()[1].messages[0].timestamp, *LocalDateTime::from_parts(2024, 1, 15, 9));

  // Index 7 lies past the two pending conversations, is skipped, and leaves an empty choice.
  EXPECT_EQ(h.call("meta_selecionar", R"({"indices":[7],"modo":"split"})").body, "selecione ao menos uma conversa");
  // A string among the indices makes the whole call fail, although index 0 is valid.
  EXPECT_FALSE(h.call("meta_selecionar", R"({"indices":[0,"1"],"modo":"split"})").ok);
  // The capital S is deliberate: the mode must end as "merged". Both conversations are chosen, so
  // each message carries its conversation's title as section and the merged one has no title.
  r = h.call("meta_selecionar", R"({"indices":[1,0],"modo":"Split"})");
  ASSERT_TRUE(r.ok) << r.body;
  auto merged = *h.state.conversation.get();
  ASSERT_EQ(merged.messages.size(), 2u);
  EXPECT_EQ(merged.messages[0].section, "Ana");
  EXPECT_EQ(merged.messages[1].section, "Bruno");
  EXPECT_FALSE(merged.title);
  EXPECT_EQ(h.state.gerar_modo.get(), "merged");
  EXPECT_EQ(h.state.pending_threads.get().size(), 2u);  // the picker can be used again
  ASSERT_TRUE(h.call("meta_selecionar", R"({"indices":[0],"modo":"split"})").ok);
  EXPECT_EQ(h.state.conversation.get()->title, "Bruno");
  EXPECT_EQ(h.state.gerar_modo.get(), "split");

  // With the setting off, Meta times stay as stored.
  h.state.settings.with([](Settings& s) { s.converter_utc_local = false; });
  // One conversation with messages remains, so the import installs it directly and leaves the
  // pending list empty.
  fs::remove_all(root / "inbox/bruno_2");
  ASSERT_TRUE(analyse(h, root / "inbox").ok);
  EXPECT_EQ(h.state.conversation.get()->messages[0].timestamp, *LocalDateTime::from_parts(2024, 1, 15, 12));
  EXPECT_TRUE(h.state.pending_threads.get().empty());
}

// Compares the conversation with a copy taken after a good import: neither an export that does not
// parse nor a refusal may alter it.
TEST_F(ImportTest, FailuresChangeNothingAndARunningJobBlocks) {
  test::TempAppData appdata;
  test::Harness h;
  put("wa/_chat.txt", "12/03/2024 10:30 - Ana: Oi\n");
  ASSERT_TRUE(analyse(h, root / "wa").ok);
  auto before = h.state.conversation.get();
  // The file is found as a Meta export but its text does not parse, so the list of conversations
  // stays empty and the import fails before any install.
  put("meta/message_1.json", "{ quebrado");
  EXPECT_EQ(analyse(h, root / "meta").body, "nenhuma conversa encontrada no export do Meta");
  EXPECT_EQ(h.state.conversation.get(), before);

  // Only the flag is set, no job runs; that is enough for both commands to refuse.
  h.state.job->with([](JobControl& j) { j.running = true; });
  EXPECT_EQ(analyse(h, root / "wa").body, "já está processando");
  // Two entries make index 0 a valid choice, so the refusal can only come from the running job.
  h.state.pending_threads.set({Conversation{}, Conversation{}});
  EXPECT_EQ(h.call("meta_selecionar", R"({"indices":[0],"modo":"merged"})").body, "já está processando");
  EXPECT_EQ(h.state.conversation.get(), before);
}

// 30 February is no date, so the line does not open a message and is joined to Ana's with a line
// break, sender and all. The count is therefore 2, not 3.
TEST_F(ImportTest, AWhatsAppLineWithAnImpossibleDateStaysInTheMessageBefore) {
  test::TempAppData appdata;
  test::Harness h;
  put("wa/_chat.txt", "12/03/2024 10:30 - Ana: Oi\n30/02/2024 10:45 - Ana: colado de outro lugar\n"
                      "12/03/2024 10:31 - Bruno: Ok\n");
  const Reply r = analyse(h, root / "wa");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_NE(r.body.find("\"messages\":2,"), std::string::npos) << r.body;
  const auto conv = h.state.conversation.get();
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->messages[0].content, MessageContent(TextContent{"Oi\n30/02/2024 10:45 - Ana: colado de outro lugar"}));
}

// Changes the working folder of the whole process for each format, then puts it back at the end.
TEST_F(ImportTest, ABareFileNameHasTheCurrentFolderAsItsParent) {
  test::TempAppData appdata;
  test::Harness h;
  put("wa/_chat.txt", "12/03/2024 10:30 - Ana: IMG-1.jpg (arquivo anexado)\n");
  put("wa/IMG-1.jpg", "jpeg");
  put("tg/result.json", R"({"messages":[{"type":"message","date":"2024-03-12T10:30:45","from":"Ana","from_id":"u1",)"
                        R"("text":"","photo":"IMG-1.jpg"}]})");
  put("tg/IMG-1.jpg", "jpeg");
  put("mt/message_1.json", kMetaAna);
  const fs::path before = fs::current_path();
  for (const auto& [folder, name] : {std::pair{"wa", "_chat.txt"}, {"tg", "result.json"}, {"mt", "message_1.json"}}) {
    SCOPED_TRACE(name);
    fs::current_path(root / folder);
    auto r = h.call("analisar_export", std::string("{\"path\":\"") + name + "\"}");
    ASSERT_TRUE(r.ok) << r.body;
    // The parent of "./_chat.txt", and likewise of the other two; an empty origin would fail here.
    EXPECT_EQ(h.state.export_path.get(), fs::path("."));
    // The Meta fixture has no picture. For the others, the lookup from "." must find the file: the
    // reply has to end in the base64 of the four bytes written above.
    if (std::string(folder) != "mt") {
      auto media = h.call("audio_data_url", R"({"filename":"IMG-1.jpg"})");
      EXPECT_TRUE(media.ok && media.body.ends_with(";base64,anBlZw==\"")) << media.body;
    }
  }
  fs::current_path(before);
}
