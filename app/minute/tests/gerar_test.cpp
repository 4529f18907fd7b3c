/*
 * Checks the folder names of a split minute's parts, and the "gerar" command from end to end with
 * real files in a temporary folder. The naming table calls part_folder_name directly; the other
 * tests put a conversation and its export folder into the harness's state, send the command as
 * JSON and look at what lands under "saida". A hook notes each path that would have been opened,
 * under a mutex, and the earlier hook is put back afterwards. State and noted paths last for a
 * whole test, so later steps build on earlier ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/gerar.hpp"
#include "core/json.hpp"
#include "platform/opener.hpp"
#include "test_support.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

TEST(PartFolderName, Table) {
  // Shared by all rows, so their order matters: the third "Grupo" gets "(3)" because two rows
  // above took the first names.
  std::set<std::string> used;
  struct Case {
    std::optional<std::string> title;
    std::string name;
  } cases[] = {
      {std::nullopt, "conversa_1"},
      {"Pedidos: 2024/05", "Pedidos_ 2024_05"},
      {"   ", "conversa_3"},
      {"Grupo", "Grupo"},
      {"Grupo", "Grupo (2)"},
      {" conversa_1 ", "conversa_1 (2)"},
      {"Grupo", "Grupo (3)"},
      {".", "conversa_8"},
      {"..", "conversa_9"},
      {" ... ", "conversa_10"},
      {"\tA\x01<b>|\x7f", "_A__b___"},
      {"a\xC2\x85z", "a_z"},  // U+0085
      {"..\\..", ".._.."},
  };
  // The row number is also the part index, so "." in row 7 expects "conversa_8". A row inserted
  // higher up shifts the fallback numbers below it.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(part_folder_name(cases[i].title, i, used), cases[i].name) << i;
  // Long titles are cut at a character boundary.
  std::string long_title;
  // Each "ç" takes two bytes, 300 in all, so an odd size after the cut would mean a split
  // character.
  for (int i = 0; i < 150; ++i) long_title += "ç";
  std::string cut = part_folder_name(long_title, 0, used);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 2, 0u);
  EXPECT_EQ(cut.substr(0, 4), "çç");
}

class Gerar : public ::testing::Test {
 protected:
  void SetUp() override {
    // `pasta_` is only named here, not created: NothingLoaded checks that a refused command leaves
    // it absent.
    export_ = root_ / "export";
    pasta_ = root_ / "saida";
    fs::create_directories(export_);
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // test reads it. Its content is not real audio.
    std::ofstream(export_ / "nota.opus", std::ios::binary) << "opus";
    previous_ = platform::set_open_hook([this](const fs::path& p) {
      std::lock_guard<std::mutex> l(mutex_);
      opened_.push_back(p);
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it has to be replaced before the fixture is destroyed.
    platform::set_open_hook(std::move(previous_));
  }
  static Message msg(std::string author, MessageContent c, std::optional<std::string> section = {}) {
    // Each message gets the same moment, 12 March 2024 at 14:32; a test that needs another
    // overwrites it.
    return Message{*LocalDateTime::from_parts(2024, 3, 12, 14, 32), std::move(author), std::move(c),
                   std::move(section)};
  }
  // Sets both things the command requires. NothingLoaded sets the conversation alone to reach the
  // second error.
  void load(Conversation c) {
    h_.state.conversation.set(std::move(c));
    h_.state.export_path.set(export_);
  }
  Reply gerar(std::string_view formato = "txt") {
    json::Writer w;
    w.begin_object().key("formato").string(formato).key("pasta").string(pasta_.string()).end_object();
    return h_.call("gerar", w.str());
  }
  std::vector<fs::path> opened() {
    std::lock_guard<std::mutex> l(mutex_);
    return opened_;
  }
  // A successful answer is JSON, so an expected path needs the same quoting and escaping as the
  // writer gives it.
  static std::string quoted(const fs::path& p) {
    json::Writer w;
    w.string(p.string());
    return w.take();
  }

  test::Harness h_;
  testsupport::TempDir tmp_{"lavrato-gerar"};
  // Initialised from `tmp_`, which therefore has to be declared before it.
  fs::path root_ = tmp_.path(), export_, pasta_;
  std::mutex mutex_;
  std::vector<fs::path> opened_;
  platform::OpenHook previous_;
};

TEST_F(Gerar, NothingLoaded) {
  EXPECT_EQ(gerar().body, "nenhuma conversa carregada");
  h_.state.conversation.set(Conversation{});
  EXPECT_EQ(gerar().body, "origem da conversa não definida");
  EXPECT_FALSE(fs::exists(pasta_));
  EXPECT_TRUE(opened().empty());
}

TEST_F(Gerar, MergedMinuteWithTranscriptAndOpen) {
  Conversation c;
  c.participants = {{"ana", "Ana", {}, {}}};
  c.messages = {msg("ana", MediaRef{"nota.opus", MediaKind::voice_note, {}, false}),
                msg("ana", TextContent{"fora"}), msg("", SystemContent{"x"})};
  // Moves "fora" to 1 April, outside the range set below. That range starts and ends on 12 March
  // and still has to take in the message of 14:32.
  c.messages[1].timestamp = *LocalDateTime::from_parts(2024, 4, 1, 8, 0);
  load(c);
  h_.state.range.set(DateRange{*parse_date("2024-03-12"), *parse_date("2024-03-12")});
  // The two segments are expected as “bom dia”, joined by a space, and the last end, 42500 ms, as
  // 0:42.
  h_.state.transcripts->set(TranscriptMap{{"nota.opus", VoiceTranscript{{{0, 1000, "bom"}, {1000, 42500, "dia"}}, {}, false}}});
  Reply r = gerar();
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, quoted(pasta_ / "minuta.txt"));
  std::ifstream in(pasta_ / "minuta.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("[12/03/2024 14:32] Ana: Áudio: nota.opus, 0:42: “bom dia”.\n"), std::string::npos);
  EXPECT_EQ(ss.str().find("fora"), std::string::npos);
  EXPECT_EQ(opened(), std::vector<fs::path>{pasta_ / "minuta.txt"});

  auto s = h_.state.settings.get();
  s.abrir_apos_gerar = false;
  h_.state.settings.set(s);
  Reply pdf = gerar("pdf");
  ASSERT_TRUE(pdf.ok) << pdf.body;
  EXPECT_EQ(pdf.body, "\"" + (pasta_ / "minuta.pdf").string() + "\"");
  Reply again = gerar("odt");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "formato desconhecido");
  // Still the one path from the first run: the PDF was made with opening switched off, and the
  // unknown format failed.
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(Gerar, SplitModeFolders) {
  Conversation c;
  c.participants = {{"ana", "Ana", {}, {}}};
  for (const char* title : {"Grupo", "Grupo", "..", "."})
    c.messages.push_back(msg("ana", MediaRef{"nota.opus", MediaKind::voice_note, {}, false}, title));
  // Adjacent equal sections are one run: put another between them.
  c.messages.insert(c.messages.begin() + 1, msg("ana", TextContent{"oi"}, "Outro"));
  load(c);
  h_.state.gerar_modo.set("split");
  Reply r = gerar();
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, quoted(pasta_));
  // The parts run Grupo, Outro, Grupo, "..", ".", so the dot titles are the fourth and fifth and
  // fall back to "conversa_4" and "conversa_5".
  for (const char* sub : {"Grupo", "Outro", "Grupo (2)", "conversa_4", "conversa_5"}) {
    EXPECT_TRUE(fs::exists(pasta_ / sub / "minuta.txt")) << sub;
  }
  EXPECT_TRUE(fs::exists(pasta_ / "Grupo" / "acervo" / "nota.opus"));
  // A part titled "." used as it stands would have written here, and one titled ".." in the folder
  // above, checked next.
  EXPECT_FALSE(fs::exists(pasta_ / "minuta.txt"));
  EXPECT_FALSE(fs::exists(root_ / "minuta.txt"));
  EXPECT_EQ(opened(), std::vector<fs::path>{pasta_});

  // One section only: one minute straight in pasta.
  Conversation one;
  // The mode is still "split", so this reaches the fall-through for a single part.
  one.messages = {msg("ana", TextContent{"x"}, "Só")};
  load(one);
  Reply single = gerar();
  ASSERT_TRUE(single.ok) << single.body;
  EXPECT_EQ(single.body, quoted(pasta_ / "minuta.txt"));
}

}  // namespace
}  // namespace lav
