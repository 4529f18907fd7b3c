#include <gtest/gtest.h>

#include "app/summary.hpp"
#include "core/whatsapp.hpp"
#include "test_support.hpp"

using namespace lav;

namespace {

// Android-style lines: a voice note named by three messages, an omitted
// image, an image without a file, a sticker and a document, over two days.
constexpr const char* kChat =
    "10/03/2024 09:00 - Ana: Bom dia\n"
    "10/03/2024 09:01 - Ana: PTT-20240310-WA0001.opus (arquivo anexado)\n"
    "10/03/2024 09:02 - +55 11 91234-5678: PTT-20240310-WA0001.opus (arquivo anexado)\n"
    "10/03/2024 09:03 - +55 11 91234-5678: PTT-20240310-WA0001.opus (arquivo anexado)\n"
    "10/03/2024 09:04 - Ana: <Mídia omitida>\n"
    "11/03/2024 10:00 - Bruno: STK-20240311-WA0002.webp (arquivo anexado)\n"
    "11/03/2024 10:01 - Bruno: contrato.pdf (arquivo anexado)\n"
    "11/03/2024 10:02 - Bruno: VID-20240311-WA0003.mp4 (arquivo anexado)\n";

void load(test::Harness& h, std::string_view chat = kChat) {
  h.state.conversation.set(parse_whatsapp(chat).value());
  h.state.export_path.set(std::filesystem::path("/exports/chat"));
}

}  // namespace

TEST(Session, EstadoForms) {
  test::TempAppData appdata;
  test::Harness h;
  EXPECT_EQ(h.call("estado").body, "null");

  load(h);
  auto r = h.call("estado");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body,
            R"({"path":"/exports/chat","summary":{"source":"WhatsApp","participants":[)"
            R"({"display":"+55 11 91234-5678","phone":"+55 11 91234-5678","name":null},)"
            R"({"display":"Ana","phone":null,"name":"Ana"},{"display":"Bruno","phone":null,"name":"Bruno"}],)"
            R"("messages":8,"audios_a_degravar":4,"images":0,"videos":1,"documents":1,"total_files":4,)"
            R"("date_from":"2024-03-10","date_to":"2024-03-11","needs_selection":false,"thread_count":1},)"
            R"("from":null,"to":null,"degravado":false})");

  // A transcript makes it "degravado" even without a finished job.
  h.state.transcripts->set({{"PTT-20240310-WA0001.opus", VoiceTranscript{}}});
  EXPECT_NE(h.call("estado").body.find(R"("degravado":true)"), std::string::npos);

  // Conversations waiting for the picker.
  test::Harness w;
  Conversation a, b, c;
  a.source = b.source = c.source = ChatSource::meta;
  w.state.pending_threads.set({a, b, c});
  w.state.export_path.set(std::filesystem::path("/exports/meta"));
  EXPECT_EQ(w.call("estado").body,
            R"({"path":"/exports/meta","summary":{"source":"Meta","participants":[],"messages":0,)"
            R"("audios_a_degravar":0,"images":0,"videos":0,"documents":0,"total_files":0,"date_from":null,)"
            R"("date_to":null,"needs_selection":true,"thread_count":3},"from":null,"to":null,"degravado":false})");
  // Once the picker loaded one, the normal form comes back.
  w.state.conversation.set(a);
  EXPECT_NE(w.call("estado").body.find(R"("needs_selection":false)"), std::string::npos);
}

TEST(Session, ResumoPeriodo) {
  test::TempAppData appdata;
  test::Harness h;
  EXPECT_EQ(h.call("resumo_periodo", R"({"from":"2024-03-10"})").body, "nenhuma conversa carregada");
  load(h);

  auto r = h.call("resumo_periodo", R"({"from":"2024-03-11","to":null})");
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.body.find(R"("participants":[{"display":"Bruno","phone":null,"name":"Bruno"}],"messages":3,)"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find(R"("date_from":"2024-03-11","date_to":"2024-03-11")"), std::string::npos);
  // The period is kept for estado, whose summary still covers everything.
  auto e = h.call("estado").body;
  EXPECT_NE(e.find(R"("from":"2024-03-11","to":null)"), std::string::npos);
  EXPECT_NE(e.find(R"("messages":8)"), std::string::npos);

  // Reversed ends: empty summary; an impossible day: open end.
  r = h.call("resumo_periodo", R"({"from":"2024-03-10","to":"2024-03-01"})");
  EXPECT_NE(r.body.find(R"("participants":[],"messages":0,)"), std::string::npos);
  EXPECT_NE(r.body.find(R"("date_from":null,"date_to":null)"), std::string::npos);
  r = h.call("resumo_periodo", R"({"from":"2024-02-30"})");
  EXPECT_NE(r.body.find(R"("messages":8)"), std::string::npos);
  EXPECT_EQ(h.state.range.get(), DateRange{});
}

TEST(Session, SummaryCounts) {
  Conversation c;
  auto media = [&](std::string name, MediaKind kind, bool omitted) {
    c.messages.push_back({*LocalDateTime::from_parts(2024, 1, 1), "a", MediaRef{std::move(name), kind, std::nullopt, omitted},
                          std::nullopt});
  };
  media("IMG-1.jpg", MediaKind::image, true);   // omitted: nowhere
  media("", MediaKind::image, false);           // images, not total_files
  media("STK-1.webp", MediaKind::sticker, false);  // total_files only
  media("a.mp3", MediaKind::audio, false);
  media("a.mp3", MediaKind::audio, false);
  ExportSummary s = export_summary(c);
  EXPECT_EQ(s.images, 1u);
  EXPECT_EQ(s.total_files, 2u);
  EXPECT_EQ(s.audios_a_degravar, 2u);
  EXPECT_EQ(export_summary(Conversation{}), (ExportSummary{"WhatsApp", {}, 0, 0, 0, 0, 0, 0, {}, {}, false, 1}));
}
