/*
 * Checks the text and styled runs built for chapter 1, and the numbered image list of chapter 2,
 * against literal Portuguese output. Small helpers assemble conversations in memory, and body()
 * renders one and cuts off the chapter title, so the tests compare just what follows it. Figure
 * numbers come from collect_images run on the same conversation that is rendered, which keeps the
 * two in step. Most tests walk a table of cases, with the expected text as the trace that names a
 * failing row.
 */
#include <gtest/gtest.h>

#include "minute/chapters.hpp"

namespace lav {
namespace {

LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
  // The result is dereferenced without a check, so the parts must form a valid date and time.
  return *LocalDateTime::from_parts(y, mo, d, h, mi);
}

Message text_msg(LocalDateTime t, std::string author, std::string text, std::optional<std::string> section = {}) {
  return Message{t, std::move(author), TextContent{std::move(text)}, std::move(section)};
}

Message media_msg(LocalDateTime t, std::string author, MediaRef media) {
  return Message{t, std::move(author), std::move(media), std::nullopt};
}

MediaRef media(std::string name, MediaKind kind, std::optional<std::string> caption = {}, bool omitted = false) {
  return MediaRef{std::move(name), kind, std::move(caption), omitted};
}

// Ana is the sole participant, so a message by another author id has no display name to show.
Conversation with_ana(std::vector<Message> messages) {
  Conversation c;
  c.participants = {{"ana", "Ana", std::nullopt, std::nullopt}};
  c.messages = std::move(messages);
  return c;
}

std::string body(const Conversation& c, const TranscriptCopyMap& t = {}, Chapter1Options o = {}) {
  std::string out = chapter1_text(c, t, collect_images(c), o);
  // The title must match byte for byte, including the blank line after it. The mismatch is
  // reported, but the cut below still runs.
  std::string head = "CAPÍTULO 1 — TEOR DA CONVERSA\n\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  return out.substr(head.size());
}

// One message of each content form, all options off.
TEST(Chapter1, ContentLines) {
  auto t = at(2024, 3, 12, 14, 32);
  // `line` is only the content: the loop adds the time and author in front and the final dot. The
  // rows fix that folders are cut at either slash, that captions are trimmed and emoji spelt out,
  // that a blank caption counts as none, and that omitted media shows neither name nor caption.
  struct Case {
    MediaRef m;
    std::string line;
  } cases[] = {
      {media("a/nota.opus", MediaKind::voice_note), "[Áudio: nota.opus]"},
      {media("x\\musica.mp3", MediaKind::audio), "[Áudio: musica.mp3]"},
      {media("fotos/IMG-1.jpg", MediaKind::image, "  Oi 😀 "), "[Figura 1: IMG-1.jpg] — legenda: Oi [Emoji: Unicode U+1F600]"},
      {media("clip.mp4", MediaKind::video), "[Vídeo: clip.mp4]"},
      {media("s.webp", MediaKind::sticker, "Oi"), "[Figurinha] — legenda: Oi"},
      {media("g.mp4", MediaKind::gif), "[GIF]"},
      {media("doc.pdf", MediaKind::document, "   "), "[Documento: doc.pdf]"},
      {media("z.bin", MediaKind::other), "[Arquivo: z.bin]"},
      {media("", MediaKind::image), "[Imagem: ]"},
      {media("o.jpg", MediaKind::image, "legenda", true), "[Imagem não incluído no export]"},
      {media("o.opus", MediaKind::voice_note, {}, true), "[Áudio não incluído no export]"},
      {media("o.mp4", MediaKind::video, {}, true), "[Vídeo não incluído no export]"},
      {media("o.webp", MediaKind::sticker, {}, true), "[Figurinha não incluído no export]"},
      {media("o.gif", MediaKind::gif, {}, true), "[GIF não incluído no export]"},
      {media("o.pdf", MediaKind::document, {}, true), "[Documento não incluído no export]"},
      {media("o.bin", MediaKind::other, {}, true), "[Arquivo não incluído no export]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(body(with_ana({media_msg(t, "ana", c.m)})), "[12/03/2024 14:32] Ana: " + c.line + ".\n");
  }
  // Text is trimmed at both ends, line feed included, before the curly quotes go round it.
  EXPECT_EQ(body(with_ana({text_msg(t, "ana", "  Bom dia\n")})), "[12/03/2024 14:32] Ana: “Bom dia”.\n");
  // An id that is not among the participants and a message without an author give the same label.
  // Entries end in a semicolon, the last one in a dot.
  EXPECT_EQ(body(with_ana({text_msg(t, "bruno", "x"), Message{t, std::nullopt, TextContent{"y"}, {}}})),
            "[12/03/2024 14:32] (desconhecido): “x”;\n[12/03/2024 14:32] (desconhecido): “y”.\n");
}

TEST(Chapter1, TranscribedMedia) {
  auto t = at(2024, 3, 12, 14, 33);
  // Transcripts are keyed by the full media name, while the line shows the base name. Lengths are
  // milliseconds cut to whole seconds: 42500 gives 0:42 and 75030 gives 1:15. A negative length
  // shows as 0:00 and a missing one is left out. With a transcript, a video is also labelled as
  // audio, and the caption is not shown.
  TranscriptCopyMap tr{{"v/clip.mp4", {" olá ", 42500}},
                       {"n.opus", {"", std::nullopt}},
                       {"long.opus", {"x", 3600000}},
                       {"neg.opus", {"x", -5}},
                       {"cap.opus", {"y", 75'030}}};
  struct Case {
    MediaRef m;
    std::string line;
  } cases[] = {
      {media("v/clip.mp4", MediaKind::video), "Áudio: clip.mp4, 0:42: “olá”"},
      {media("n.opus", MediaKind::voice_note), "Áudio: n.opus: “”"},
      {media("long.opus", MediaKind::audio), "Áudio: long.opus, 60:00: “x”"},
      {media("neg.opus", MediaKind::voice_note), "Áudio: neg.opus, 0:00: “x”"},
      {media("cap.opus", MediaKind::voice_note, "legenda"), "Áudio: cap.opus, 1:15: “y”"},
      // Omitted media never shows a transcript.
      {media("n.opus", MediaKind::voice_note, {}, true), "[Áudio não incluído no export]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(body(with_ana({media_msg(t, "ana", c.m)}), tr), "[12/03/2024 14:33] Ana: " + c.line + ".\n");
  }
  EXPECT_EQ(duration_text(59'999), "0:59");
  // Minutes are not carried into hours: 4503 seconds are 75 * 60 + 3.
  EXPECT_EQ(duration_text(4'503'000), "75:03");
}

TEST(Chapter1, RunStylesAndFigureNumbers) {
  auto t = at(2024, 3, 12, 14, 32);
  // Two folders hold a file of the same base name. The figures are told apart by full name, so
  // they get numbers 1 and 2, and the repeat of the first keeps 1.
  Conversation c = with_ana({media_msg(t, "ana", media("a/x.jpg", MediaKind::image)),
                             media_msg(t, "ana", media("b/x.jpg", MediaKind::image)),
                             media_msg(t, "ana", media("a/x.jpg", MediaKind::image)), text_msg(t, "ana", "oi")});
  Chapter ch = build_chapter1(c, {}, collect_images(c), {});
  // The size is asserted because the lines below index into the paragraphs.
  ASSERT_EQ(ch.paragraphs.size(), 4u);
  EXPECT_EQ(ch.paragraphs[0], (Paragraph{{"[12/03/2024 14:32] ", RunStyle::Plain},
                                         {"Ana", RunStyle::Author},
                                         {": ", RunStyle::Plain},
                                         {"[Figura 1: x.jpg]", RunStyle::Plain},
                                         {";", RunStyle::Plain}}));
  // Run 3 is the content, after the time, the author and the colon.
  EXPECT_EQ(ch.paragraphs[1][3].text, "[Figura 2: x.jpg]");
  EXPECT_EQ(ch.paragraphs[2][3].text, "[Figura 1: x.jpg]");
  EXPECT_EQ(ch.paragraphs[3][3], (StyledRun{"“oi”", RunStyle::Quote}));
  EXPECT_EQ(ch.paragraphs[3][4].text, ".");
}

// A merged conversation of two threads, three days, a system line.
Conversation merged() {
  Conversation c;
  // The id "ana" occurs twice on purpose: the expected texts show the later name, "Ana Maria".
  c.participants = {{"ana", "Ana", {}, {}}, {"bia", "Beatriz", {}, {}}, {"ana", "Ana Maria", {}, {}}};
  // System lines are not printed or numbered, but their section titles still appear, as "Grupo C"
  // shows. They do not count as the last entry either, so "três" takes the dot although a system
  // line follows it.
  c.messages = {
      text_msg(at(2024, 3, 5, 9, 1), "ana", "um", "Grupo A"),
      text_msg(at(2024, 3, 6, 10, 2), "bia", "dois", "Grupo A"),
      Message{at(2024, 3, 6, 11, 0), std::nullopt, SystemContent{"entrou"}, "Grupo B"},
      text_msg(at(2024, 3, 6, 12, 3), "ana", "três", "Grupo B"),
      Message{at(2024, 3, 7, 8, 0), std::nullopt, SystemContent{"saiu"}, "Grupo C"},
  };
  return c;
}

TEST(Chapter1, OptionsTable) {
  struct Case {
    // The flags are positional. In the expected texts the second joins the entries of a section
    // into one paragraph, the third numbers them across sections, and the fourth adds day headings
    // and moves the time to the end. A day heading is not repeated when only the section changes,
    // as "Grupo B" shows.
    Chapter1Options o;
    std::string text;
  } cases[] = {
      {{},
       "\nGrupo A\n\n[05/03/2024 09:01] Ana Maria: “um”;\n[06/03/2024 10:02] Beatriz: “dois”;\n"
       "\nGrupo B\n\n[06/03/2024 12:03] Ana Maria: “três”.\n\nGrupo C\n\n"},
      {{false, false, true, false},
       "\nGrupo A\n\n1) [05/03/2024 09:01] Ana Maria: “um”;\n2) [06/03/2024 10:02] Beatriz: “dois”;\n"
       "\nGrupo B\n\n3) [06/03/2024 12:03] Ana Maria: “três”.\n\nGrupo C\n\n"},
      {{false, false, false, true},
       "\nGrupo A\n\n\n5 de março de 2024:\n\nAna Maria: “um” - 09:01;\n\n6 de março de 2024:\n\n"
       "Beatriz: “dois” - 10:02;\n\nGrupo B\n\nAna Maria: “três” - 12:03.\n\nGrupo C\n\n"},
      {{false, true, true, false},
       "\nGrupo A\n\n1) [05/03/2024 09:01] Ana Maria: “um”; 2) [06/03/2024 10:02] Beatriz: “dois”;\n"
       "\nGrupo B\n\n3) [06/03/2024 12:03] Ana Maria: “três”.\n\nGrupo C\n\n"},
      {{false, true, true, true},
       "\nGrupo A\n\n5 de março de 2024: 1) Ana Maria: “um” - 09:01; 6 de março de 2024: 2) Beatriz: “dois” - "
       "10:02;\n\nGrupo B\n\n3) Ana Maria: “três” - 12:03.\n\nGrupo C\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(body(merged(), {}, c.o), c.text);
  }
  // Continuous text keeps day headings as Heading runs inside the paragraph.
  Conversation m = merged();
  Chapter ch = build_chapter1(m, {}, collect_images(m), {false, true, false, true});
  // Three section titles and two joined entry paragraphs make five; "Grupo C" has no entries.
  ASSERT_EQ(ch.paragraphs.size(), 5u);
  EXPECT_EQ(ch.paragraphs[1][0], (StyledRun{"5 de março de 2024:", RunStyle::Heading}));
  // This matters to the PDF layout, which writes only the first run of a heading paragraph and
  // would drop the entries joined behind it.
  EXPECT_FALSE(is_heading_paragraph(ch.paragraphs[1]));
}

TEST(Chapter1, SectionsRepeatAndEmpty) {
  auto t = at(2024, 1, 1, 0, 0);
  // A message without a section stays under the current title, and returning to "A" after it
  // prints no new one. Only a real change, A to B and back, repeats a title.
  Conversation c = with_ana({text_msg(t, "ana", "1", "A"), text_msg(t, "ana", "2"), text_msg(t, "ana", "3", "A"),
                             text_msg(t, "ana", "4", "B"), text_msg(t, "ana", "5", "A")});
  EXPECT_EQ(body(c), "\nA\n\n[01/01/2024 00:00] Ana: “1”;\n[01/01/2024 00:00] Ana: “2”;\n"
                     "[01/01/2024 00:00] Ana: “3”;\n\nB\n\n[01/01/2024 00:00] Ana: “4”;\n"
                     "\nA\n\n[01/01/2024 00:00] Ana: “5”.\n");
  EXPECT_EQ(chapter1_text(Conversation{}, {}, {}, {true, true, true, true}), "CAPÍTULO 1 — TEOR DA CONVERSA\n\n");
  Conversation only_system = with_ana({Message{t, std::nullopt, SystemContent{"x"}, std::nullopt}});
  EXPECT_TRUE(build_chapter1(only_system, {}, {}, {}).paragraphs.empty());
}

TEST(Chapter2, ImageList) {
  auto t = at(2024, 1, 1, 0, 0);
  // Six messages give two figures: the omitted image, the nameless one and the sticker are
  // skipped, and the repeat adds nothing.
  Conversation c = with_ana({media_msg(t, "ana", media("a/x.jpg", MediaKind::image)),
                             media_msg(t, "ana", media("o.jpg", MediaKind::image, {}, true)),
                             media_msg(t, "ana", media("", MediaKind::image)),
                             media_msg(t, "ana", media("s.webp", MediaKind::sticker)),
                             media_msg(t, "ana", media("b/x.jpg", MediaKind::image)),
                             media_msg(t, "ana", media("a/x.jpg", MediaKind::image))});
  ImageList images = collect_images(c);
  EXPECT_EQ(images.names(), (std::vector<std::string>{"a/x.jpg", "b/x.jpg"}));
  EXPECT_EQ(images.number_of("b/x.jpg"), 2u);
  // The lookup needs the full name; a base name alone finds no number.
  EXPECT_FALSE(images.number_of("x.jpg"));
  EXPECT_EQ(chapter2_text(images), "CAPÍTULO 2 — IMAGENS\n\nFigura 1 — a/x.jpg\nFigura 2 — b/x.jpg\n");
  EXPECT_EQ(chapter2_text({}), "CAPÍTULO 2 — IMAGENS\n\n(nenhuma imagem no período selecionado)\n");
}

}  // namespace
}  // namespace lav
