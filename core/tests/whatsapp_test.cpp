/*
 * Checks how the text of an exported chat becomes a Conversation: first the parsers for dates,
 * direction marks and participants on their own, then message bodies and whole texts. Expected
 * values are built with the helpers at, media and msg and compared as whole structures, so a
 * difference in one compared field is enough to fail. The later tests hold several readings of one
 * text against each other: parse_whatsapp, parse_whatsapp_in_pieces with varying piece counts, and
 * parse_whatsapp_by_patterns have to give equal conversations or equal faults. The tests share
 * nothing but constant strings and the chat.txt fixture, which is found through
 * LAVRATO_SOURCE_DIR, a path fixed when the tests are built.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/participants.hpp"
#include "core/whatsapp.hpp"
#include "testsupport/files.hpp"

using namespace lav;

namespace {

// These characters cannot be seen in a literal, so the cases name them. U+200E is a direction mark
// that the reader removes. The other two are blanks, accepted in different places: both may stand
// between date and time, but only U+00A0 keeps a phone number a phone number.
const std::string kLrm = "\u200e";
const std::string kNnbsp = "\u202f";
const std::string kNbsp = "\u00a0";

// Arguments run from year to second, the reverse of the day-first texts in the cases: 12/03/2024
// 10:30 is at(2024, 3, 12, 10, 30). The result is unwrapped without a check, so the parts have to
// form a real date and time.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return LocalDateTime::from_parts(y, mo, d, h, mi, s).value();
}

// A caption left out means that there is none, which is not the same as an empty one. Omitted
// media are expected with an empty file name and the flag set.
MediaRef media(std::string filename, MediaKind kind, std::optional<std::string> caption = std::nullopt,
               bool omitted = false) {
  return MediaRef{std::move(filename), kind, std::move(caption), omitted};
}

// The last field is nullopt in each expected message, so comparing a whole Message also checks
// that the parser left that field unset. A system message is expected with nullopt as its author.
Message msg(LocalDateTime t, std::optional<std::string> author, MessageContent content) {
  return Message{t, std::move(author), std::move(content), std::nullopt};
}

std::string read_file(const std::string& path) { return testsupport::read_whole(path); }

}  // namespace

// Each text is parsed alone, with no other lines around it to settle the order of day and month,
// so 3/12/24 is 3 December. A nullopt means that the whole text was refused: a date followed by
// leftover text does not count as a partial success.
TEST(WhatsAppDateTime, FormatsBlanksAndMeridiems) {
  struct Case {
    std::string text;
    // Two-digit years turn at 70: 69 gives 2069, while 70 gives 1970 and 99 gives 1999. On the
    // 12-hour clock 12:10 a.m. is 0:10 and 12:10 PM stays 12:10, 9:05 p. m. becomes 21:05, and the
    // hours 13 and 0 are refused when a meridiem follows.
    std::optional<LocalDateTime> want;
  } cases[] = {
      {"12/03/2024, 10:30:45", at(2024, 3, 12, 10, 30, 45)},
      {"12/03/2024, 10:30", at(2024, 3, 12, 10, 30)},
      {"12/03/24, 10:30:45", at(2024, 3, 12, 10, 30, 45)},
      {"12/03/24, 10:30", at(2024, 3, 12, 10, 30)},
      {"12/03/2024 10:30:45", at(2024, 3, 12, 10, 30, 45)},
      {"12/03/2024 10:30", at(2024, 3, 12, 10, 30)},
      {"1/2/2024 9:05", at(2024, 2, 1, 9, 5)},
      {"12/03/99 10:30", at(1999, 3, 12, 10, 30)},
      {"12/03/69 10:30", at(2069, 3, 12, 10, 30)},
      {"12/03/70 10:30", at(1970, 3, 12, 10, 30)},
      {"12/03/00 10:30:01", at(2000, 3, 12, 10, 30, 1)},
      // Three-digit years are %Y, one-digit years %y.
      {"12/03/024 10:30", at(24, 3, 12, 10, 30)},
      {"12/03/5 10:30", at(2005, 3, 12, 10, 30)},
      {"12/03/20245 10:30", std::nullopt},
      // 12-hour clock in every spelling.
      {"12/03/2024, 12:10:00 a.m.", at(2024, 3, 12, 0, 10)},
      {"12/03/2024, 12:10 PM", at(2024, 3, 12, 12, 10)},
      {"12/03/24, 9:05 p. m.", at(2024, 3, 12, 21, 5)},
      {"12/03/24, 9:05 PM", at(2024, 3, 12, 21, 5)},
      {"12/03/24, 9:05 pm", at(2024, 3, 12, 21, 5)},
      {"12/03/24, 9:05pm", at(2024, 3, 12, 21, 5)},
      {"12/03/24, 9:05 a. m", at(2024, 3, 12, 9, 5)},
      {"12/03/24, 9:05:07" + kNnbsp + "AM", at(2024, 3, 12, 9, 5, 7)},
      {kLrm + " 12/03/24, 9:05 p." + kNnbsp + "m. ", at(2024, 3, 12, 21, 5)},
      {"3/12/24, 10:30 AM", at(2024, 12, 3, 10, 30)},
      {"12/03/24, 13:05 PM", std::nullopt},
      {"12/03/24, 0:05 AM", std::nullopt},
      // Special blanks, doubled blanks, direction marks.
      {"12/03/2024," + kNnbsp + "10:30", at(2024, 3, 12, 10, 30)},
      {"12/03/2024," + kNbsp + "10:30", at(2024, 3, 12, 10, 30)},
      {"12/03/2024,  10:30", at(2024, 3, 12, 10, 30)},
      {"12/03/2024,\t10:30", at(2024, 3, 12, 10, 30)},
      {kLrm + "12/03/2024, 10:30" + kLrm, at(2024, 3, 12, 10, 30)},
      {"  12/03/2024 10:30  ", at(2024, 3, 12, 10, 30)},
      // Days that do not exist, fields out of range, text left over.
      {"31/04/2024 10:00", std::nullopt},
      {"30/02/2024 10:00", std::nullopt},
      {"29/02/2024 10:00", at(2024, 2, 29, 10, 0)},
      {"29/02/2023 10:00", std::nullopt},
      {"12/13/2024 10:00", std::nullopt},
      {"00/03/2024 10:00", std::nullopt},
      {"12/03/2024 25:00", std::nullopt},
      {"12/03/2024 10:60", std::nullopt},
      {"12/03/2024 10:30 x", std::nullopt},
      {"12/03/2024", std::nullopt},
      {"12-03-2024 10:30", std::nullopt},
      {"", std::nullopt},
  };
  // EXPECT_EQ goes on after a failure, so one run reports all broken rows of the table, each with
  // its text.
  for (const auto& c : cases) EXPECT_EQ(parse_whatsapp_datetime(c.text), c.want) << c.text;
}

// The marks form three runs: U+200E to U+200F, U+202A to U+202E and U+2066 to U+2069. The code
// points just outside matter because their UTF-8 forms differ in the last byte only: U+202E is E2
// 80 AE and U+202F is E2 80 AF. A range one step too wide would remove the narrow blank that some
// exports put before AM and PM.
TEST(WhatsAppDirectionMarks, RemovesOnlyTheMarks) {
  const std::string marks = "\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069";
  // Runs of marks stand before, between and after the letters, so removal has to work at both ends
  // and for many marks in a row.
  EXPECT_EQ(strip_direction_marks(marks + "a" + marks + "b" + marks), "ab");
  // Neighbours of the marks (U+200D, U+202F, U+2065, U+206A) stay.
  const std::string kept = "\u200d\u202f\u2065\u206a\u00e9";
  EXPECT_EQ(strip_direction_marks(kept), kept);
  EXPECT_EQ(strip_direction_marks(""), "");
}

// The loop demands that each author yields either a phone or a name, not both and not neither;
// even the empty author gets a name. The number of digits counts: 12345678 is a phone, 1234567
// with one digit fewer is a name. Letters turn a number into a name, and so does a U+202F blank.
TEST(WhatsAppParticipants, PhoneOrNamed) {
  struct Case {
    std::string author;
    bool phone;
  } cases[] = {
      {"+55 11 91234-5678", true},
      {"(11) 9123-4567", true},
      {"+55" + kNbsp + "11" + kNbsp + "91234" + kNbsp + "5678", true},
      {"12345678", true},
      {"1234567", false},
      {"+55 11 91234-5678 (casa)", false},
      {"+55" + kNnbsp + "11 91234-5678", false},
      {"Ana", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const Participant p = participant_from_author(c.author);
    // The id keeps the author as written, no-break spaces included. Two spellings of one number
    // therefore stay two participants, which the fixture test below relies on.
    EXPECT_EQ(p.id, c.author);
    EXPECT_EQ(p.display, c.author);
    EXPECT_EQ(p.phone.has_value(), c.phone) << c.author;
    EXPECT_EQ(p.name.has_value(), !c.phone) << c.author;
  }
  // Blanks at both ends go before the id is formed, so that a padded author does not become a
  // second participant.
  EXPECT_EQ(participant_from_author("  Ana \t").id, "Ana");
  EXPECT_EQ(participant_from_author(" +55 11 91234-5678 ").phone, "+55 11 91234-5678");
}

// Adding a second participant with the id Ana does not overwrite the first: the call returns the
// stored entry, whose display is still Ana and not Outra. The list follows the bytes of the ids
// and not a dictionary: + is 2B, A is 41, b is 62 and the accented capital starts with C3, so it
// comes last.
TEST(WhatsAppParticipants, MapKeepsFirstAndListsInByteOrder) {
  ParticipantMap map;
  for (const char* a : {"bruno", "\u00c9rica", "Ana", "+55 11 91234-5678"}) add_participant(map, participant_from_author(a));
  Participant other{"Ana", "Outra", std::nullopt, std::nullopt};
  EXPECT_EQ(add_participant(map, other).display, "Ana");
  // The map is given away here and is not used again.
  const auto list = participants_in_key_order(std::move(map));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "+55 11 91234-5678");
  EXPECT_EQ(list[1].id, "Ana");
  EXPECT_EQ(list[2].id, "bruno");
  EXPECT_EQ(list[3].id, "\u00c9rica");
}

// Each body is placed in one complete message line and followed by two blanks and a line feed, so
// every row also checks that the end of a body is trimmed. For attachments the expected kind
// follows the file name, for omitted media it follows the word used.
TEST(WhatsAppBody, Markers) {
  struct Case {
    std::string body;
    // The markers differ in strictness. The suffix in parentheses is matched in any letter case,
    // while the prefix in angle brackets has to be lower case. In "<anexado: x.jpg (arquivo
    // anexado)" the prefix lacks its closing bracket and does not count, so the suffix decides and
    // the file name keeps the odd beginning. An omission has to fill the whole body: one more word
    // or a doubled blank makes it text.
    MessageContent want;
  } cases[] = {
      {"Oi", TextContent{"Oi"}},
      {"", TextContent{""}},
      {"IMG-001.jpg (arquivo anexado)", media("IMG-001.jpg", MediaKind::image)},
      {"IMG-001.jpg (File Attached)", media("IMG-001.jpg", MediaKind::image)},
      {"relatorio.pdf (ARCHIVO ADJUNTO)", media("relatorio.pdf", MediaKind::document)},
      {"<anexado: 00000012-PHOTO-2024-03-12-10-30-45.jpg> legenda",
       media("00000012-PHOTO-2024-03-12-10-30-45.jpg", MediaKind::image, "legenda")},
      {"<attached: 00000013-AUDIO-2024-03-12.opus>", media("00000013-AUDIO-2024-03-12.opus", MediaKind::voice_note)},
      // Attachment markers are case-exact and need their ">".
      {"<Anexado: x.jpg>", TextContent{"<Anexado: x.jpg>"}},
      {"<anexado: x.jpg", TextContent{"<anexado: x.jpg"}},
      {"<anexado: x.jpg (arquivo anexado)", media("<anexado: x.jpg", MediaKind::image)},
      // Omitted media: WhatsApp's placeholders and "<media word> <omitted word>".
      {"<M\u00eddia omitida>", media("", MediaKind::other, std::nullopt, true)},
      {"<Media omitted>", media("", MediaKind::other, std::nullopt, true)},
      {"<midia omitida>", media("", MediaKind::other, std::nullopt, true)},
      {"<multim\u00eddia omitido>", media("", MediaKind::other, std::nullopt, true)},
      {"<Arquivo de m\u00eddia oculto>", media("", MediaKind::other, std::nullopt, true)},
      {"\u00e1udio omitido", media("", MediaKind::voice_note, std::nullopt, true)},
      {"v\u00eddeo ocultado", media("", MediaKind::video, std::nullopt, true)},
      {"<imagem omitida>", media("", MediaKind::image, std::nullopt, true)},
      {"Figurinha omitida", media("", MediaKind::sticker, std::nullopt, true)},
      {"GIF oculto", media("", MediaKind::gif, std::nullopt, true)},
      {"documento ocultada", media("", MediaKind::document, std::nullopt, true)},
      {"<arquivo omitido>", media("", MediaKind::other, std::nullopt, true)},
      // Texts that merely speak of an omission stay in the minute.
      {"a cl\u00e1usula foi omitida", TextContent{"a cl\u00e1usula foi omitida"}},
      {"foto omitida ontem", TextContent{"foto omitida ontem"}},
      {"foto  omitida", TextContent{"foto  omitida"}},
      {"o valor ficou ocultado", TextContent{"o valor ficou ocultado"}},
      {"omitido", TextContent{"omitido"}},
      {"<foto omitida", TextContent{"<foto omitida"}},
      {"image omitted", TextContent{"image omitted"}},
  };
  for (const auto& c : cases) {
    const Conversation conv = parse_whatsapp("12/03/2024 10:30 - Ana: " + c.body + "  \n").value();
    // ASSERT is needed here, not EXPECT: with an empty list, messages[0] on the next line would
    // read beyond its end.
    ASSERT_EQ(conv.messages.size(), 1u) << c.body;
    EXPECT_EQ(conv.messages[0].content, c.want) << c.body;
    EXPECT_EQ(conv.messages[0].author, "Ana");
  }
}

TEST(WhatsAppBody, AndroidHiddenMediaPlaceholder) {
  // Brazilian Android writes "‹Mídia oculta>", with a single angle quote.
  for (const std::string body : {"\u2039M\u00eddia oculta>", "<m\u00eddia oculta>", "\u2039imagem oculta>"}) {
    const auto conv = parse_whatsapp("12/03/2024 10:30 - Ana: " + body + "\n");
    ASSERT_TRUE(conv);
    ASSERT_EQ(conv->messages.size(), 1u);
    // A body read as plain text has no MediaRef to point to, so the pointer is tested before it is
    // followed.
    const MediaRef* m = conv->messages[0].media();
    ASSERT_TRUE(m) << body;
    EXPECT_TRUE(m->omitted);
    // The expected kind is worked out from the body: the word imagem names a kind, while the
    // general word for media leaves it at other.
    EXPECT_EQ(m->kind, body.find("imagem") != std::string::npos ? MediaKind::image : MediaKind::other);
  }
}

// A dated line without an author becomes a system message, and nothing but blanks before the colon
// counts as no author, so ": Oi" stays whole. An undated line belongs to the message before it,
// and after an attachment it goes into the caption. Twelve lines thus give six messages.
TEST(WhatsAppLines, SystemLinesAndContinuations) {
  const Conversation conv = parse_whatsapp(
      "12/03/2024 10:30 - As mensagens s\u00e3o protegidas\n"
      "12/03/2024 10:30 - : Oi\n"
      "12/03/2024 10:30 -    : Oi\n"
      "12/03/2024 10:31 - Ana: foto.jpg (arquivo anexado)\n"
      "primeira\n"
      "segunda\n"
      "12/03/2024 10:32 - Ana: <anexado: b.jpg>\n"
      "\n"
      "depois do vazio\n"
      "12/03/2024 10:33 - Ana: <anexado: c.jpg> legenda\n"
      "\n"
      "mais\n").value();
  ASSERT_EQ(conv.messages.size(), 6u);
  EXPECT_EQ(conv.messages[0], msg(at(2024, 3, 12, 10, 30), std::nullopt, SystemContent{"As mensagens s\u00e3o protegidas"}));
  EXPECT_EQ(conv.messages[1].content, MessageContent(SystemContent{": Oi"}));
  EXPECT_EQ(conv.messages[2].content, MessageContent(SystemContent{": Oi"}));
  EXPECT_EQ(conv.messages[3].content, MessageContent(media("foto.jpg", MediaKind::image, "primeira\nsegunda")));
  // An empty line makes an empty caption, which the next line fills without a line feed.
  EXPECT_EQ(conv.messages[4].content, MessageContent(media("b.jpg", MediaKind::image, "depois do vazio")));
  // Here the caption already holds "legenda" when the empty line comes, so that line is kept and
  // "mais" follows after two line feeds. For b.jpg there was no caption yet, and the empty line
  // left no trace.
  EXPECT_EQ(conv.messages[5].content, MessageContent(media("c.jpg", MediaKind::image, "legenda\n\nmais")));
  // System messages add no participant, so Ana is the only one.
  ASSERT_EQ(conv.participants.size(), 1u);
}

// Every line loses its carriage return, its direction marks and its trailing blanks before one
// line feed joins it to the body.
TEST(WhatsAppLines, ContinuationLinesJoinAsWritten) {
  // Lines that follow a body unchanged, and lines that the reader changes:
  // trimmed ends, carriage returns, direction marks inside, blank lines.
  struct Case {
    std::string text;
    // The line feed that ends the text adds nothing, but a blank last line does. In the row with
    // "dois" followed by a line holding a single blank, the body ends in "dois" and one line feed;
    // that line feed stands for the blank line.
    std::vector<MessageContent> contents;
  } cases[] = {
      {"12/03/2024 10:30 - Ana: um\ndois\n\ntr\u00eas\n", {TextContent{"um\ndois\n\ntr\u00eas"}}},
      {"12/03/2024 10:30 - Ana: um  \ndois \ntr\u00eas" + kNbsp + "\nquatro\n", {TextContent{"um\ndois\ntr\u00eas\nquatro"}}},
      {"12/03/2024 10:30 - Ana: um\r\ndois\r\n\r\n\r\ntr\u00eas\r\n", {TextContent{"um\ndois\n\n\ntr\u00eas"}}},
      {"12/03/2024 10:30 - Ana: um\ndo" + kLrm + "is\n" + kLrm + "\ntr\u00eas\n", {TextContent{"um\ndois\n\ntr\u00eas"}}},
      {"12/03/2024 10:30 - Ana: um\n" + kLrm + kLrm + "dois\n" + kLrm + "tr\u00eas\n", {TextContent{"um\ndois\ntr\u00eas"}}},
      {"12/03/2024 10:30 - Ana: um\n  \t\ndois\n \n", {TextContent{"um\n\ndois\n"}}},
      {"12/03/2024 10:30 - Ana saiu\ndepois\n", {SystemContent{"Ana saiu\ndepois"}}},
      {kLrm + "[12/03/2024, 10:30:45] Ana: o" + kLrm + "i\nsegunda\nterceira\n", {TextContent{"oi\nsegunda\nterceira"}}},
      {"12/03/2024 10:30 - Ana: um\ndois\n12/03/2024 10:31 - Bruno: tr\u00eas\nquatro",
       {TextContent{"um\ndois"}, TextContent{"tr\u00eas\nquatro"}}},
      {"12/03/2024 10:30 - Ana: IMG-1.jpg (arquivo anexado)\nlegenda\n12/03/2024 10:31 - Ana: fim\n\n",
       {media("IMG-1.jpg", MediaKind::image, "legenda"), TextContent{"fim\n"}}},
  };
  for (const auto& c : cases)
    for (const std::size_t pieces : {1u, 2u}) {
      // The expected contents do not depend on the number of pieces. When a cut falls before a
      // continuation line, that line still has to reach the message that began in the piece
      // before.
      const auto conv = parse_whatsapp_in_pieces(c.text, pieces);
      ASSERT_TRUE(conv) << c.text;
      ASSERT_EQ(conv->messages.size(), c.contents.size()) << c.text;
      for (std::size_t i = 0; i < c.contents.size(); ++i)
        EXPECT_EQ(conv->messages[i].content, c.contents[i]) << c.text << " in " << pieces;
    }
}

// A text of blanks alone is read successfully as an empty conversation, although a fault kind
// bears the same name as this test. The source is still set and the title is absent. As soon as a
// line has visible text and no line is a message line, the outcome is the fault checked in the
// next test.
TEST(WhatsAppLines, NoMessageLine) {
  for (const std::string text : {"", "\n", " \t\r\n\n"}) {
    const Conversation conv = parse_whatsapp(text).value();
    EXPECT_EQ(conv.source, ChatSource::whats_app);
    EXPECT_TRUE(conv.messages.empty()) << text;
    EXPECT_TRUE(conv.participants.empty());
    EXPECT_FALSE(conv.title.has_value());
  }
}

// Refusing these texts keeps a chat with another date layout from passing as a conversation
// without messages. Dots, hyphens and a leading year do not match, nor do brackets without a date.
TEST(WhatsAppLines, TextWithoutAnyMessageLineFails) {
  // Dates in orders and separators WhatsApp's day-first forms do not have.
  for (const std::string text : {"linha solta\n\n", "[sem data] Ana: oi", "12.03.24, 10:30 - Ana: Hallo\n",
                                 "12-03-2024 10:30 - Ana: oi\n", "2024-03-12 10:30 - Ana: oi\n"}) {
    const auto conv = parse_whatsapp(text);
    ASSERT_FALSE(conv) << text;
    EXPECT_EQ(conv.error(), (WhatsAppFault{WhatsAppFault::Kind::NoMessageLine})) << text;
  }
  // The file name is handed over apart from the fault and appears in quotes. The sentence is
  // compared whole, accents included, so a change of wording has to be made here too.
  EXPECT_EQ(describe_whatsapp_fault({WhatsAppFault::Kind::NoMessageLine}, "_chat.txt"),
            "o arquivo da conversa \"_chat.txt\" n\u00e3o tem nenhuma mensagem com data e hora reconhec\u00edveis");
}

// The order is settled once for the whole text. 12/25/23 and 1/13/24 have a second field above 12,
// so 1/2/24 between them is 2 January. The same 1/2/24 with no such neighbour is 1 February, as
// the end of the test shows.
TEST(WhatsAppLines, DayOrMonthFirstFromTheFile) {
  // Month first only when some second field is above 12 and no first one is.
  const std::string us = "12/25/23, 9:05 PM - Ana: feliz natal\n"
                         "1/2/24, 10:00 AM - Ana: segundo de janeiro\n"
                         "1/13/24, 8:00 AM - Bruno entrou\n";
  for (const std::size_t pieces : {1u, 3u}) {
    const auto conv = parse_whatsapp_in_pieces(us, pieces);
    ASSERT_TRUE(conv) << pieces;
    ASSERT_EQ(conv->messages.size(), 3u);
    EXPECT_EQ(conv->messages[0].timestamp, at(2023, 12, 25, 21, 5));
    EXPECT_EQ(conv->messages[1].timestamp, at(2024, 1, 2, 10, 0));
    EXPECT_EQ(conv->messages[2], msg(at(2024, 1, 13, 8, 0), std::nullopt, SystemContent{"Bruno entrou"}));
  }
  // Undecided: day first.
  const auto br = parse_whatsapp("1/2/24 10:00 - Ana: oi\n");
  ASSERT_TRUE(br);
  EXPECT_EQ(br->messages[0].timestamp, at(2024, 2, 1, 10, 0));

}

TEST(WhatsAppLines, DateShapedLineWithoutARealDateContinuesTheMessageBefore) {
  // A participant may type or paste a line that looks like a message line:
  // when its date does not exist in the file's order, its text belongs to
  // the message before it, wherever the pieces are cut; before the first
  // message it is dropped like any other line.
  struct Case {
    std::string text;
    // In the row with 13/03/2024 and 03/13/2024 both fields go above 12. A first field of 13 rules
    // out month first, so 03/13 would need a month 13; the line becomes part of the first message.
    // An hour of 25 has the same effect as a day that does not exist.
    std::vector<std::string> texts;
  } cases[] = {
      {"12/03/2024 10:30 - Ana: oi\n30/02/2024 10:45 - Bruno: colado\n12/03/2024 10:31 - Bruno: ok\n",
       {"oi\n30/02/2024 10:45 - Bruno: colado", "ok"}},
      {"12/03/2024 10:30 - Ana: oi\ncontinua\n[31/04/2024, 10:00:00] Ana: data inexistente  \n",
       {"oi\ncontinua\n[31/04/2024, 10:00:00] Ana: data inexistente"}},
      {"13/03/2024 10:30 - Ana: oi\n03/13/2024 10:31 - Ana: meses dos dois lados\n",
       {"oi\n03/13/2024 10:31 - Ana: meses dos dois lados"}},
      {"12/03/2024 10:30 - Ana: oi\n\n12/03/2024 25:10 - Ana: hora inexistente\n",
       {"oi\n\n12/03/2024 25:10 - Ana: hora inexistente"}},
      {"[29/02/2023 10:00] Ana: antes da primeira\n12/03/2024 10:30 - Ana: oi\n", {"oi"}},
  };
  for (const auto& c : cases)
    for (const std::size_t pieces : {1u, 2u, 4u}) {
      const auto conv = parse_whatsapp_in_pieces(c.text, pieces);
      ASSERT_TRUE(conv) << c.text;
      ASSERT_EQ(conv->messages.size(), c.texts.size()) << c.text;
      // The rejected line keeps its own date and author as text, so nothing that was typed is
      // lost, and Bruno in the first row does not become the author of the pasted line.
      for (std::size_t i = 0; i < c.texts.size(); ++i)
        EXPECT_EQ(conv->messages[i].content, MessageContent(TextContent{c.texts[i]})) << c.text << pieces;
      EXPECT_EQ(conv->messages[0].timestamp.date().month(), std::chrono::March);  // still day first
    }
  // The pattern reader has to treat a rejected date line in the same way; the first row stands for
  // the others here.
  EXPECT_EQ(parse_whatsapp_by_patterns(cases[0].text).value(), parse_whatsapp(cases[0].text).value());
  // A chat of such lines alone holds no message and is refused.
  EXPECT_EQ(parse_whatsapp("30/02/2024 10:45 - Ana: oi\n").error(), WhatsAppFault{WhatsAppFault::Kind::NoMessageLine});
}

// FF can occur nowhere in UTF-8, and the C3 at the end lacks its second byte. Each becomes one
// U+FFFD and the text around it stays. The literal is split after FF because the b that follows
// would otherwise be read as another hex digit.
TEST(WhatsAppLines, InvalidUtf8IsReplaced) {
  const Conversation conv = parse_whatsapp("12/03/2024 10:30 - Ana: a\xFF" "b\r\n\xC3").value();
  ASSERT_EQ(conv.messages.size(), 1u);
  EXPECT_EQ(conv.messages[0].content, MessageContent(TextContent{"a\uFFFDb\n\uFFFD"}));
}

// The expected list mirrors chat.txt, so a message added there needs its entry here.
// PiecesGiveTheSameConversation and QuickPrefixesReadAsThePatterns read the same fixture and are
// affected by a change to it as well.
TEST(WhatsAppChat, Fixture) {
  const Conversation conv = parse_whatsapp(read_file(LAVRATO_SOURCE_DIR "/core/tests/data/whatsapp/chat.txt")).value();
  const std::string phone = "+55 11 91234-5678";
  const std::string phone_nbsp = "+55" + kNbsp + "11" + kNbsp + "91234" + kNbsp + "5678";

  ASSERT_EQ(conv.participants.size(), 5u);
  // The two phones first differ after +55: a plain blank is 20 and a no-break space starts with
  // C2, so the plain spelling sorts first.
  const std::vector<std::string> ids{phone, phone_nbsp, "Ana", "bruno", "\u00c9rica"};
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(conv.participants[i].id, ids[i]);
  EXPECT_EQ(conv.participants[0].phone, phone);
  EXPECT_EQ(conv.participants[1].phone, phone_nbsp);
  EXPECT_EQ(conv.participants[2].name, "Ana");

  // Messages stay in the order of the text and are not sorted by time: 22:33 comes before 10:34.
  // The line for 10:37 has a blank before its date and so is no message line; it joins the text of
  // 10:36 with that blank kept.
  const std::vector<Message> want{
      msg(at(2024, 3, 12, 10, 30, 45), "Ana", TextContent{"Oi\nTudo bem?\n\nSegunda linha"}),
      msg(at(2024, 3, 12, 10, 31), std::nullopt,
          SystemContent{"As mensagens e as liga\u00e7\u00f5es s\u00e3o protegidas com a criptografia de ponta a ponta."}),
      msg(at(2024, 3, 12, 10, 32), phone, media("IMG-20240312-WA0001.jpg", MediaKind::image, "legenda da foto\ncontinua")),
      msg(at(2024, 3, 12, 22, 33), "bruno",
          media("00000012-PHOTO-2024-03-12-10-30-45.jpg", MediaKind::image, "legenda")),
      msg(at(2024, 3, 12, 10, 34), "Ana", media("", MediaKind::other, std::nullopt, true)),
      msg(at(2024, 3, 12, 10, 35), "bruno", media("", MediaKind::voice_note, std::nullopt, true)),
      msg(at(2024, 3, 12, 10, 36), "\u00c9rica",
          TextContent{"a cl\u00e1usula foi omitida\n 12/03/2024 10:37 - Ana: linha com espa\u00e7o antes"}),
      msg(at(2024, 3, 12, 10, 38), std::nullopt, SystemContent{": Oi"}),
      msg(at(2024, 3, 13, 9, 5), phone_nbsp, media("PTT-20240313-WA0002.opus", MediaKind::voice_note,
                                                   "depois de uma linha vazia")),
      msg(at(2024, 3, 13, 21, 6), "Ana", media("STK-1.webp", MediaKind::sticker)),
  };
  ASSERT_EQ(conv.messages.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(conv.messages[i], want[i]) << "message " << i;
}

TEST(WhatsAppChat, PiecesGiveTheSameConversation) {
  // Every kind of line, repeated with varying dates so that the cuts fall
  // before continuations, blank lines, system lines and attachments.
  std::string text = "linha antes da primeira mensagem\n\n";
  const std::string fixture = read_file(LAVRATO_SOURCE_DIR "/core/tests/data/whatsapp/chat.txt");
  for (int i = 0; i < 40; ++i) {
    // The day runs from 1 to 28, so it exists in every month, and the days above 12 leave no doubt
    // that the text is day first. Seven author names take turns.
    text += std::to_string(1 + i % 28) + "/05/2024 08:00 - Autor " + std::to_string(i % 7) + ": corpo\n";
    // A byte-order mark inside a line is part of the text. Only one at the very start is dropped,
    // so a reader working in pieces must not strip it elsewhere.
    text += "continua\xEF\xBB\xBF com marca\n\n";
    text += fixture;
    // Only one round has invalid bytes, so some pieces need repair while others do not. The mark
    // after the line feed can come to stand at the start of a piece, where it still is not the
    // start of the text.
    if (i == 17) text += "bytes inv\xC3lidos\n\xEF\xBB\xBF" "depois de BOM\xFF\n";
  }
  text += "12/03/2024 10:30 - Ana: sem quebra no fim";
  const Conversation whole = parse_whatsapp_in_pieces(text, 1).value();
  // Forty rounds of one line and the fixture's ten messages come to well over 400. The check makes
  // sure that the comparison below is not one between two nearly empty conversations.
  ASSERT_GT(whole.messages.size(), 400u);
  EXPECT_EQ(parse_whatsapp(text).value(), whole);
  // 5000 asks for far more pieces than there are messages, so pieces without a message line of
  // their own must not change the result.
  for (const std::size_t pieces : {2u, 3u, 8u, 97u, 5000u})
    EXPECT_EQ(parse_whatsapp_in_pieces(text, pieces).value(), whole) << pieces << " pieces";
  EXPECT_EQ(parse_whatsapp_in_pieces("", 4).value(), parse_whatsapp("").value());
  // A leading byte-order mark before a text that is not valid UTF-8 further
  // on: the first message is kept whatever the cut.
  const std::string marked =
      "\xEF\xBB\xBF[12/03/24, 2:05:33 PM] Ana: oi\n[12/03/24, 2:06:00 PM] Bob: \xCC\xCC mensagem\n";
  // If the mark were left before the bracket, the first line would not be recognised and the
  // message from Ana would be dropped as text before the first message. The count of two rules
  // that out for the single piece, and the comparison extends it to three pieces.
  const Conversation one = parse_whatsapp_in_pieces(marked, 1).value();
  ASSERT_EQ(one.messages.size(), 2u);
  EXPECT_EQ(parse_whatsapp_in_pieces(marked, 3).value(), one);
}

// The prefixes read by hand against the patterns and the format table, on
// the fixture and on lines at the edges of the shapes read by hand: both
// readings give the same conversation, or the same fault.
TEST(WhatsAppChat, QuickPrefixesReadAsThePatterns) {
  // The pattern reader sets the standard here. Success or failure is compared first because a
  // conversation can only be taken from a success and an error only from a fault. ASSERT leaves
  // just the lambda, so the labels that follow are still tried.
  const auto same = [](const std::string& text, const std::string& label) {
    const auto slow = parse_whatsapp_by_patterns(text);
    for (const std::size_t pieces : {1u, 3u}) {
      const auto quick = parse_whatsapp_in_pieces(text, pieces);
      ASSERT_EQ(static_cast<bool>(quick), static_cast<bool>(slow)) << label;
      if (slow)
        EXPECT_EQ(*quick, *slow) << label;
      else
        EXPECT_EQ(quick.error(), slow.error()) << label;
    }
  };
  same(read_file(LAVRATO_SOURCE_DIR "/core/tests/data/whatsapp/chat.txt"), "fixture");

  // No expected result is written beside these lines: only agreement between the two readers is
  // asked for, whether a line is a message, a continuation or a refused date. A new shape that is
  // read by hand needs its near misses here, such as one digit or one blank too many.
  const std::string lines[] = {
      "12/03/2024 10:30 - Ana: oi",
      "12/03/2024, 10:30 - Ana: <M\u00eddia omitida>",
      "1/2/24 9:05 - Ana: IMG-1.jpg (arquivo anexado)",
      "12/03/99 10:30 - Ana: ano 99",
      "[12/03/70, 10:30:00] Ana: ano 70",
      "12/03/2024 10:30:45 - As mensagens s\u00e3o protegidas",
      "12/03/2024 10:30 -    : Oi",
      "12/03/2024 10:30 - ",
      "12/03/2024 10:30 -",
      "12/03/2024 10:30  - Ana: dois brancos",
      "12/03/2024 10:30 -\tAna: tab",
      "12/03/2024 10:30 - \u00c9rica: acento no autor",
      "12/03/2024 10:30 - \u2003Ana: branco largo",
      "12/03/2024 10:30 - \u0085Ana: NEL",
      "12/03/24, 9:05 PM - Ana: doze horas",
      "12/03/24, 12:05 AM - Ana: meia-noite",
      "12/03/24 9:05 PM - Ana: sem v\u00edrgula",
      "12/03/24, 13:05 PM - Ana: hora demais",
      "12/03/24, 0:05 AM - Ana: hora zero",
      "12/03/24, 9:05 pm - Ana: min\u00fasculas",
      "12/03/24, 9:05 p. m. - Ana: pontos",
      "12/03/024 10:30 - Ana: ano de tr\u00eas",
      "12/03/20245 10:30 - Ana: ano de cinco",
      "123/03/2024 10:30 - Ana: dia de tr\u00eas",
      "12/03/2024 10:305 - Ana: minuto de tr\u00eas",
      "12/03/2024 10:30:455 - Ana: segundo de tr\u00eas",
      "12/03/2024 25:30 - Ana: hora inexistente",
      "31/04/2024 10:30 - Ana: dia inexistente",
      "12/03/2024\u00a010:30 - Ana: NBSP",
      "\u0661\u0662/03/2024 10:30 - Ana: d\u00edgitos ar\u00e1bicos",
      "[12/03/2024, 10:30:45] Ana: oi",
      "\u200e[12/03/2024, 10:30:45] Ana: \u200e<anexado: 00000012-PHOTO.jpg> legenda",
      "[12/03/24, 2:05:33\u202fPM] Ana: estreito",
      "[12/03/24, 2:05:33 PM] Ana: branco",
      "[12/03/24, 2:05:33\u202fpm] Ana: min\u00fasculas",
      "[12/03/24 2:05:33 PM] Ana: sem v\u00edrgula",
      "[12/03/24, 14:05:33\u202fPM] Ana: hora demais",
      "[12/03/2024, 10:30] Ana: sem segundos",
      "[12/03/2024 10:30:45]Ana: colado",
      "[ 12/03/2024, 10:30:45] Ana: branco antes",
      "[12/03/2024,  10:30:45] Ana: dois brancos",
      "[12/03/2024, 10:30:45 ] Ana: branco depois",
      "[12/03/2024, 10:30:45 x] Ana: sobra",
      "[] Ana: vazio",
      "[12/03/2024, 10:30:45 Ana: sem fecho",
      "[31/04/2024, 10:30:45] Ana: dia inexistente",
      "[12/03/2024, 10:30:45] \u00a0: vazio",
      " 12/03/2024 10:30 - Ana: branco antes da data",
      "continua\xEF\xBB\xBF com marca",
      "bytes inv\xC3lidos\xFF",
      "12/03/2024 10:30 - Ana: inv\xE2\x80lido",
      "",
      "   ",
  };
  // The first mark belongs to the start of the text. The second is then an ordinary character in
  // front of the date, which both readers have to judge alike.
  std::string all = "\xEF\xBB\xBF\xEF\xBB\xBF" "12/03/2024 10:30 - Ana: duas marcas de ordem\r\n";
  for (const std::string& l : lines) {
    // Each line after a message, then alone after one, so that a fault of
    // one line does not hide the others.
    same("12/03/2024 10:00 - Bruno: antes\n" + l + "\ndepois\n", l);
    // In the joined text all lines share one decision on day or month first, and each ends in a
    // carriage return and line feed. This can reveal differences that a line tested with only its
    // two neighbours does not show.
    all += l + "\r\n";
  }
  same(all, "all lines");
  // Month first, decided by the whole file.
  same("12/25/23, 9:05 PM - Ana: feliz natal\n1/2/24, 10:00 AM - Ana: segundo\n[1/13/24, 8:00:00 AM] Bruno: oi\n",
       "month first");
}
