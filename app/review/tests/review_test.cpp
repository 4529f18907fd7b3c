// Review rows, pending count, marks and edits, the media opened with the
// default application (through a recording hook, never for real), the data
// URL and the private temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/review.hpp"
#include "media/temp_folders.hpp"
#include "platform/environment.hpp"
#include "platform/opener.hpp"
#include "test_support.hpp"
#include "testsupport/zip.hpp"
#include "testsupport/memory_probe.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

// Dereferences the result unchecked, so callers must pass a day of March 2024 and a time that
// exist.
LocalDateTime at(int day, unsigned h, unsigned m) { return *LocalDateTime::from_parts(2024, 3, day, h, m); }

// The time is fixed at 14:07, which is why text rows are expected as "05/03 14:07"; only the day
// varies.
Message text(int day, std::string author, std::string t, std::optional<std::string> section = std::nullopt) {
  return Message{at(day, 14, 7), std::move(author), TextContent{std::move(t)}, std::move(section)};
}
Message media(std::string author, std::string file, MediaKind kind, bool omitted = false) {
  return Message{at(5, 9, 30), std::move(author), MediaRef{std::move(file), kind, std::nullopt, omitted}, std::nullopt};
}

// The tests address rows by position, [3] being PTT-2.opus, so the order matters. No message has a
// section, so ten messages give exactly ten rows. PTT-1.opus appears twice, and "zeca" is
// deliberately absent from the participants.
Conversation sample() {
  Conversation c;
  c.participants = {{"ana", "Ana", std::nullopt, std::string("Ana")}, {"bia", "Bia", std::nullopt, std::nullopt}};
  c.messages = {
      text(5, "ana", "  oi 😀  "),
      Message{at(5, 8, 0), std::nullopt, SystemContent{"  Mensagens protegidas  "}, std::nullopt},
      media("bia", "PTT-1.opus", MediaKind::voice_note),
      media("ana", "PTT-2.opus", MediaKind::voice_note),
      media("ana", "VID-1.mp4", MediaKind::video),
      media("ana", "IMG-1.jpg", MediaKind::image),
      media("ana", "", MediaKind::voice_note),
      media("ana", "DOC.pdf", MediaKind::document, true),
      text(5, "zeca", "quem?"),
      media("bia", "PTT-1.opus", MediaKind::voice_note),
  };
  return c;
}

using testsupport::write_zip;

// A private TMPDIR and a recording opener for each test.
class ReviewCommands : public ::testing::Test {
 protected:
  // The folder must exist and the variables be set before a test first asks for the private root,
  // which is expected directly inside tmp_. The hook captures this fixture, so it must not outlive
  // it.
  void SetUp() override {
    tmp_ = appdata_.dir() / "tmp";
    fs::create_directories(tmp_);
    tmpdir_.emplace("TMPDIR", tmp_.c_str());
    runtime_dir_.emplace("XDG_RUNTIME_DIR", nullptr);
    old_hook_ = platform::set_open_hook([this](const fs::path& p) { opened_.push_back(p); });
  }
  // Puts the earlier hook back first, since the recording one points at this object, then restores
  // the variables in the reverse order of setting them.
  void TearDown() override {
    platform::set_open_hook(old_hook_);
    runtime_dir_.reset();
    tmpdir_.reset();
  }
  // This instance's private folder.
  fs::path root() const {
    // Not a plain getter: when the current folder is gone or no longer private, the call makes
    // another one. Tests that compare roots depend on this.
    auto made = private_temp_root();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
    // and an empty path returned.
    EXPECT_TRUE(made) << made.error().text;
    return made ? *made : fs::path();
  }

  // Declared first and so destroyed last: tmp_ and the exports the tests write lie inside this
  // folder.
  test::TempAppData appdata_;
  test::Harness h_;
  fs::path tmp_;
  std::optional<testsupport::ScopedVariable> tmpdir_, runtime_dir_;
  platform::OpenHook old_hook_;
  std::vector<fs::path> opened_;
};

}  // namespace

TEST_F(ReviewCommands, RowsAndTheirJson) {
  h_.state.conversation.set(sample());
  h_.state.transcripts->with([](TranscriptMap& m) {
    // The two segments must come out as the single text "bom dia", without the outer blanks.
    m["PTT-1.opus"] = VoiceTranscript{{{0, 900, " bom "}, {900, 1800, "dia"}}, std::nullopt, true};
    // An edited text that is present but empty wins over the segments, so row 4 shows "" instead
    // of "ignorado" and is not pending.
    m["VID-1.mp4"] = VoiceTranscript{{{0, 1, "ignorado"}}, std::string(""), false};
  });
  auto rows = review_rows(h_.state);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 10u);
  const auto& r = *rows;
  EXPECT_EQ(r[0], (ReviewRow{"05/03 14:07", "Ana", "text", "oi [Emoji: Unicode U+1F600]", {}, {}, {}, false, false}));
  EXPECT_EQ(r[1], (ReviewRow{"05/03 08:00", {}, "system", "Mensagens protegidas", {}, {}, {}, false, false}));
  EXPECT_EQ(r[2], (ReviewRow{"05/03 09:30", "Bia", "audio", {}, "Áudio", "PTT-1.opus", "bom dia", false, true}));
  // No transcript entry: the text is "" as in row 4, and only the pending flag differs.
  EXPECT_EQ(r[3], (ReviewRow{"05/03 09:30", "Ana", "audio", {}, "Áudio", "PTT-2.opus", "", true, false}));
  EXPECT_EQ(r[4], (ReviewRow{"05/03 09:30", "Ana", "audio", {}, "Vídeo", "VID-1.mp4", "", false, false}));
  EXPECT_EQ(r[5], (ReviewRow{"05/03 09:30", "Ana", "media", {}, "Imagem", "IMG-1.jpg", {}, false, false}));
  // A voice note without a name falls back to the "media" kind and keeps its empty file name,
  // whereas the omitted document in the next row has a null one.
  EXPECT_EQ(r[6], (ReviewRow{"05/03 09:30", "Ana", "media", {}, "Áudio", "", {}, false, false}));
  EXPECT_EQ(r[7], (ReviewRow{"05/03 09:30", "Ana", "media", {}, "Documento", {}, {}, false, false}));
  EXPECT_EQ(r[8].author, std::nullopt);  // not among the period's participants

  auto reply = h_.call("preview_conferencia");
  ASSERT_TRUE(reply.ok);
  // Fixes the key order and checks that unset fields are written as null instead of being left
  // out.
  EXPECT_TRUE(reply.body.starts_with(
      R"([{"time":"05/03 14:07","author":"Ana","kind":"text","text":"oi [Emoji: Unicode U+1F600]",)"
      R"("media_kind":null,"filename":null,"degravacao":null,"pendente":false,"reviewed":false},)"))
      << reply.body;
  EXPECT_NE(reply.body.find(R"({"time":"05/03 09:30","author":"Ana","kind":"audio","text":null,)"
                            R"("media_kind":"Áudio","filename":"PTT-2.opus","degravacao":"","pendente":true,)"
                            R"("reviewed":false})"),
            std::string::npos);
}

TEST_F(ReviewCommands, SectionsAndPeriod) {
  Conversation c;
  c.participants = {{"ana", "Ana", {}, {}}};
  // The third message has no section. It gets no heading and does not end section A, so "4" gets
  // none either; the return to A after B does.
  c.messages = {text(5, "ana", "1", "A"), text(5, "ana", "2", "A"), text(5, "ana", "3"),
                text(5, "ana", "4", "A"), text(6, "ana", "5", "B"), text(6, "ana", "6", "A")};
  h_.state.conversation.set(c);
  auto rows = review_rows(h_.state);
  ASSERT_TRUE(rows);
  std::vector<std::string> shape;
  for (const auto& r : *rows) shape.push_back(r.kind == "section" ? "[" + *r.text + "]" : *r.text);
  EXPECT_EQ(shape, (std::vector<std::string>{"[A]", "1", "2", "3", "4", "[B]", "5", "[A]", "6"}));

  // A start date with an open end keeps messages 5 and 6. Each opens a section of its own there,
  // so two messages and two headings make four rows.
  h_.state.range.set(DateRange{Date{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(6)}, {}});
  EXPECT_EQ(review_rows(h_.state)->size(), 4u);
  h_.state.range.set(DateRange{Date{std::chrono::year(2025), std::chrono::month(1), std::chrono::day(1)}, {}});
  // A loaded conversation with nothing in the period is a success with an empty list; only a
  // missing conversation is an error.
  EXPECT_EQ(h_.call("preview_conferencia").body, "[]");

  h_.state.conversation.set(std::nullopt);
  auto none = h_.call("preview_conferencia");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, "nenhuma conversa carregada");
  // Unlike the preview, the count answers 0 without a conversation instead of failing.
  EXPECT_EQ(h_.call("conferencia_pendente").body, "0");
}

// Follows the count from 4 to 0 through marks and edits. The steps build on each other: a mark
// takes effect only once a transcript entry exists.
TEST_F(ReviewCommands, PendingMarksAndEdits) {
  h_.state.conversation.set(sample());
  // Voice notes PTT-1 (twice), PTT-2 and the video: four items, none done.
  EXPECT_EQ(h_.call("conferencia_pendente").body, "4");

  // A mark on a file without transcript creates nothing.
  EXPECT_EQ(h_.call("set_conferido", R"({"filename":"PTT-2.opus","reviewed":true})").body, "null");
  EXPECT_EQ(h_.state.transcripts->with([](TranscriptMap& m) { return m.size(); }), 0u);
  EXPECT_TRUE((*review_rows(h_.state))[3].pendente);

  // An empty edit creates the transcript: no longer pending, text empty.
  EXPECT_EQ(h_.call("set_degravacao", R"({"filename":"PTT-2.opus","texto":""})").body, "null");
  auto row = (*review_rows(h_.state))[3];
  EXPECT_FALSE(row.pendente);
  EXPECT_EQ(row.degravacao, "");
  // The entry made by the edit has no segments and is unreviewed, so the row stops being pending
  // while the file still counts as awaiting review.
  EXPECT_EQ(h_.state.transcripts->get().at("PTT-2.opus"), (VoiceTranscript{{}, std::string(""), false}));

  // An edit of a transcribed, reviewed file keeps segments and mark.
  h_.state.transcripts->with(
      [](TranscriptMap& m) { m["PTT-1.opus"] = VoiceTranscript{{{0, 5, "original"}}, std::nullopt, true}; });
  ASSERT_TRUE(h_.call("set_degravacao", R"({"filename":"PTT-1.opus","texto":"corrigido"})").ok);
  auto t = h_.state.transcripts->get().at("PTT-1.opus");
  EXPECT_EQ(t, (VoiceTranscript{{{0, 5, "original"}}, std::string("corrigido"), true}));
  // PTT-1 twice reviewed; PTT-2 unreviewed; the video untranscribed.
  EXPECT_EQ(h_.call("conferencia_pendente").body, "2");

  // Videos count even with video transcription off in the settings.
  h_.state.settings.with([](Settings& s) { s.degravar_video = false; });
  ASSERT_TRUE(h_.call("set_degravacao", R"({"filename":"VID-1.mp4","texto":"x"})").ok);
  // Still the same two, PTT-2 and the video: the edit gave the video an entry but no mark.
  EXPECT_EQ(h_.call("conferencia_pendente").body, "2");
  ASSERT_TRUE(h_.call("set_conferido", R"({"filename":"VID-1.mp4","reviewed":true})").ok);
  ASSERT_TRUE(h_.call("set_conferido", R"({"filename":"PTT-2.opus","reviewed":true})").ok);
  // Both marks hold now because the earlier edits created the entries.
  EXPECT_EQ(h_.call("conferencia_pendente").body, "0");
}

TEST_F(ReviewCommands, OpenFromFolderInPlaceAndRefusePrograms) {
  EXPECT_EQ(h_.call("abrir_midia", R"({"filename":"a.jpg"})").body, "origem não definida");
  const fs::path folder = appdata_.dir() / "export";
  fs::create_directories(folder / "fotos");
  std::ofstream(folder / "IMG-1.jpg") << "jpg";
  std::ofstream(folder / "run.sh") << "#!/bin/sh\n";
  std::ofstream(folder / "IMG-2.desktop") << "[Desktop Entry]\n";
  // The name ends in .jpg but leads to a script, so judging the extension of the requested name
  // alone would let it through.
  fs::create_symlink(folder / "run.sh", folder / "disfarce.jpg");
  h_.state.export_path.set(folder);

  // The folder fotos is empty and the picture lies one level up, so the lookup must fall back to
  // the bare file name.
  ASSERT_TRUE(h_.call("abrir_midia", R"({"filename":"fotos/IMG-1.jpg"})").ok);
  ASSERT_EQ(opened_.size(), 1u);
  // Compares canonical paths, since the opener may receive another spelling of the same file.
  EXPECT_EQ(fs::canonical(opened_[0]), fs::canonical(folder / "IMG-1.jpg"));
  EXPECT_EQ(h_.call("abrir_midia", R"({"filename":"IMG-9.jpg"})").body, "arquivo não encontrado: IMG-9.jpg");

  // Three of these, app.exe, x.jar and semextensao, do not exist in the folder. They still get the
  // type message rather than "não encontrado", so the type is judged before the file is looked
  // for.
  for (const char* name : {"run.sh", "IMG-2.desktop", "app.exe", "x.jar", "semextensao", "disfarce.jpg"}) {
    auto r = h_.call("abrir_midia", "{\"filename\":\"" + std::string(name) + "\"}");
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, "este tipo de arquivo não pode ser aberto: " + std::string(name));
  }
  // Still the one picture from before: no refused name reached the opener.
  EXPECT_EQ(opened_.size(), 1u);
  // None of these files is created here; the name alone decides, and "b.MP4" shows that case is
  // ignored.
  for (const char* ok : {"a.opus", "b.MP4", "c.pdf", "d.docx", "IMG-1.jpeg", "e.webp"})
    EXPECT_TRUE(may_open_with_default_app(ok)) << ok;
}

TEST_F(ReviewCommands, OpenFromArchiveThroughPrivateCopies) {
  const fs::path zip = appdata_.dir() / "export.zip";
  // The entries sit under chat/, while the requests below leave that prefix out.
  write_zip(zip, {{"chat/fotos/x.jpg", "JPEG1"}, {"chat/x.pdf", "PDF1"}, {"chat/evil.sh", "rm"}});
  h_.state.export_path.set(zip);

  ASSERT_TRUE(h_.call("abrir_midia", R"({"filename":"fotos/x.jpg"})").ok);
  const fs::path view = root() / "lavrato_view";
  ASSERT_EQ(opened_.size(), 1u);
  // The opener gets the extracted copy, which keeps the subfolder asked for.
  EXPECT_EQ(opened_[0], view / "fotos" / "x.jpg");
  std::ifstream in(view / "fotos" / "x.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "JPEG1");
  struct stat st {};
  ASSERT_EQ(stat(root().c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permissions: everything for the owner, nothing
  // for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(h_.call("abrir_midia", R"({"filename":"../x.pdf"})").ok);
  // The leading ".." is dropped, so the copy lands inside the view folder and not beside it.
  EXPECT_EQ(opened_.back(), view / "x.pdf");

  // A link planted in the copy's place is replaced, never written through.
  const fs::path victim = appdata_.dir() / "victim.txt";
  std::ofstream(victim) << "intacto";
  fs::remove(view / "x.pdf");
  fs::create_symlink(victim, view / "x.pdf");
  ASSERT_TRUE(h_.call("abrir_midia", R"({"filename":"x.pdf"})").ok);
  EXPECT_FALSE(fs::is_symlink(view / "x.pdf"));
  std::ifstream v(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "intacto");

  // A linked folder on the way is refused too.
  fs::remove_all(view / "fotos");
  fs::create_directories(appdata_.dir() / "elsewhere");
  fs::create_directory_symlink(appdata_.dir() / "elsewhere", view / "fotos");
  EXPECT_FALSE(h_.call("abrir_midia", R"({"filename":"fotos/x.jpg"})").ok);
  // A failed command alone would not prove that nothing was written through the link; the empty
  // target does.
  EXPECT_TRUE(fs::is_empty(appdata_.dir() / "elsewhere"));

  EXPECT_EQ(h_.call("abrir_midia", R"({"filename":"nada.jpg"})").body, "mídia não encontrada: nada.jpg");
  // This entry exists in the archive, so the refusal comes from its type and not from a failed
  // search.
  EXPECT_FALSE(h_.call("abrir_midia", R"({"filename":"evil.sh"})").ok);
}

TEST_F(ReviewCommands, PrivateRootMustBeOurs) {
  // Made under a name nobody can guess, for the user alone.
  const fs::path first = root();
  EXPECT_EQ(first.parent_path(), tmp_);
  const std::string prefix = "lavrato-" + std::to_string(geteuid()) + "-";
  EXPECT_EQ(first.filename().string().rfind(prefix, 0), 0u) << first;
  // After the prefix with the effective user id come 32 more characters.
  EXPECT_EQ(first.filename().string().size(), prefix.size() + 32);
  // symlink_status does not follow links, so these are the permissions of the entry itself.
  EXPECT_EQ(fs::symlink_status(first).permissions(), fs::perms::owner_all);

  // A link put in its place once it is gone is never written through:
  // another folder is made.
  fs::remove_all(first);
  fs::create_directories(appdata_.dir() / "planted");
  fs::create_directory_symlink(appdata_.dir() / "planted", first);
  // The remembered path is now a link to the planted folder. The write must succeed all the same,
  // in a newly made root.
  ASSERT_TRUE(write_private_file(kViewTempFolder, {"a.jpg"}, "x"));
  EXPECT_TRUE(fs::is_empty(appdata_.dir() / "planted"));
  const fs::path second = root();
  EXPECT_NE(second, first);
  EXPECT_TRUE(fs::is_regular_file(second / kViewTempFolder / "a.jpg"));

  // Opened to others, it is given up with what it holds and replaced.
  fs::permissions(second, fs::perms::all);
  const fs::path third = root();
  EXPECT_NE(third, second);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(fs::status(third).permissions(), fs::perms::owner_all);
}

TEST_F(ReviewCommands, SessionClearsItsOwnFolderAtItsEnd) {
  // Each list element is one path level, so this writes a/b.jpg below the view folder.
  ASSERT_TRUE(write_private_file(kViewTempFolder, {"a", "b.jpg"}, "1"));
  ASSERT_TRUE(write_private_file(kMediaTempFolder, {"c.opus"}, "2"));
  const fs::path mine = root();
  const fs::path outside = appdata_.dir() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "k";
  // Clearing must remove this link without descending into it; keep.txt at the end shows whether
  // it did.
  fs::create_directory_symlink(outside, mine / kViewTempFolder / "link");
  {
    // Its start leaves a living instance's folder, its own included.
    TempFolderSession session;
    EXPECT_TRUE(fs::is_regular_file(mine / kViewTempFolder / "a" / "b.jpg"));
    ASSERT_TRUE(write_private_file(kMediaTempFolder, {"d.opus"}, "3"));
  }
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// Both slashes separate parts, and empty, "." and ".." parts are dropped. A ".." does not cancel
// the part before it, so "/abs/../../x.jpg" keeps "abs". A drive prefix goes even without a slash
// after it, and the result can be empty.
TEST_F(ReviewCommands, PlainComponents) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"fotos/x.jpg", {"fotos", "x.jpg"}},
      {"../x.jpg", {"x.jpg"}},
      {"a\\b//./c.jpg", {"a", "b", "c.jpg"}},
      {"/abs/../../x.jpg", {"abs", "x.jpg"}},
      {"C:\\fotos\\x.jpg", {"fotos", "x.jpg"}},
      {"C:x.jpg", {"x.jpg"}},
      {"..", {}},
      {"", {}},
  };
  for (const auto& [name, parts] : cases) EXPECT_EQ(plain_components(name), parts) << name;
}

TEST_F(ReviewCommands, DataUrl) {
  EXPECT_EQ(h_.call("audio_data_url", R"({"filename":"a.opus"})").body, "origem não definida");
  const fs::path folder = appdata_.dir() / "export";
  fs::create_directories(folder);
  std::ofstream(folder / "a.opus", std::ios::binary) << "foobar";
  std::ofstream(folder / "b.bin", std::ios::binary) << "fo";
  h_.state.export_path.set(folder);
  // The body is JSON, hence the quotes around the URL. The media type follows the extension, and
  // an unknown one such as .bin gives application/octet-stream.
  EXPECT_EQ(h_.call("audio_data_url", R"({"filename":"a.opus"})").body, R"("data:audio/ogg;base64,Zm9vYmFy")");
  EXPECT_EQ(h_.call("audio_data_url", R"({"filename":"b.bin"})").body,
            R"("data:application/octet-stream;base64,Zm8=")");
  EXPECT_EQ(h_.call("audio_data_url", R"({"filename":"c.opus"})").body, "mídia não encontrada: c.opus");

  // Lengths 0 to 5 cover each remainder modulo 3, and so endings with no, two and one padding
  // signs.
  const std::vector<std::pair<std::string, std::string>> rfc = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& [in, out] : rfc) EXPECT_EQ(base64_encode(in), out);
  // Past one encoding piece (3 MiB) the text stays one unbroken run.
  std::string big((3u << 20) + 2, '\xff');
  std::string b64 = base64_encode(big);
  EXPECT_EQ(b64.size(), 4 * ((big.size() + 2) / 3));
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  // Two 0xff bytes give the six-bit values 63, 63 and 60, written "//8", plus one padding sign.
  // Padding placed between pieces would have made the text longer than checked above.
  EXPECT_EQ(b64.substr(b64.size() - 4), "//8=");
}

// A data URL has a limit of its own, well below the general one: a file
// past it is refused before it is read, whatever it would expand to.
TEST_F(ReviewCommands, DataUrlIsBoundedAndABombCostsLittle) {
  const fs::path folder = appdata_.dir() / "export";
  fs::create_directories(folder);
  {
    std::ofstream big(folder / "grande.opus", std::ios::binary);
    // Seeking past the end and writing one byte gives a file of kMediaDataUrlLimit + 1 bytes
    // without writing the rest.
    big.seekp(static_cast<std::streamoff>(kMediaDataUrlLimit));
    big.put('x');  // one byte past the limit, the rest a hole
  }
  const fs::path zip = appdata_.dir() / "bomba.zip";
  const std::uint64_t input = test::write_zip_bomb(zip, "PTT-bomba.opus");
  const fs::path small_zip = appdata_.dir() / "pequeno.zip";
  write_zip(small_zip, {{"PTT-1.opus", "opus"}});

  h_.state.export_path.set(folder);
  EXPECT_EQ(h_.call("audio_data_url", R"({"filename":"grande.opus"})").body,
            "mídia grande demais para ser carregada na memória: grande.opus (acima do limite de 64 MiB)");
  h_.state.export_path.set(zip);
  // The archive reader refuses the bomb itself before anything is inflated.
  EXPECT_TRUE(h_.call("audio_data_url", R"({"filename":"PTT-bomba.opus"})")
                  .body.starts_with("o arquivo \"PTT-bomba.opus\" dentro do .zip se expande mais de 1000 vezes"));
  // Beyond what the same command costs on a small archive.
  h_.state.export_path.set(small_zip);
  // Measures the same call on a tiny archive first, so that its fixed cost can be subtracted and
  // only the extra cost of the bomb is judged.
  const long long base = test::peak_memory_growth([&] { (void)media_data_url(h_.state, "PTT-1.opus"); });
  h_.state.export_path.set(zip);
  const long long grew = test::peak_memory_growth([&] { (void)media_data_url(h_.state, "PTT-bomba.opus"); });
  // A negative reading would make the subtraction below meaningless, so the test stops here.
  ASSERT_GE(base, 0);
  ASSERT_GE(grew, 0);
  // The cast keeps the comparison signed: if the bomb costs less than the small archive, the
  // difference is negative and passes instead of wrapping to a huge number.
  EXPECT_LE(grew - base, static_cast<long long>(2048 * input)) << grew << " - " << base << " bytes for " << input;
}
