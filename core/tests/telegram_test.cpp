/*
 * Gives exported chat texts to parse_telegram and checks either the kind and wording of the error
 * or the conversation that results. Most tests are tables whose rows hold a few JSON fields, which
 * are wrapped into a chat of one message; getting no message back means that the reader dropped
 * it. Times given as an instant depend on the time zone of the process, so the tests that need
 * them set the zone first. The last test bounds the cost of a 20 MiB export.
 */
#include "core/telegram.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"
#include "testsupport/memory_probe.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace lav;

namespace {

LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
  return LocalDateTime::from_parts(y, mo, d, h, mi, s).value();
}

// Sets the process's time zone for one test and puts the old one back.
using ScopedTz = testsupport::ScopedTimeZone;

// The failure does not end the test. The caller gets an empty conversation, so tests assert sizes
// before they index.
Conversation parse_ok(const std::string& json) {
  auto r = parse_telegram(json);
  EXPECT_TRUE(r.ok()) << json;
  if (!r) return {};
  return std::move(r).value();
}

// The one message of a chat holding the given elements.
std::optional<Message> only_message(const std::string& elements) {
  // No message is a valid outcome and gives nullopt without a failure, as the tables expect for
  // some rows. More than one is recorded as a failure.
  Conversation c = parse_ok(R"({"name":"x","messages":[)" + elements + "]}");
  EXPECT_LE(c.messages.size(), 1u) << elements;
  if (c.messages.size() != 1) return std::nullopt;
  return c.messages.front();
}

// omitted marks a file that the export left out. The expectations below pair it with an empty file
// name.
MediaRef media(std::string file, MediaKind kind, std::optional<std::string> caption = std::nullopt,
               bool omitted = false) {
  return MediaRef{std::move(file), kind, std::move(caption), omitted};
}

}  // namespace

// Broken JSON and JSON of the wrong shape are separate kinds. The second covers an export of
// several chats, an array at the top, and messages given as an object.
TEST(TelegramErrors, KindsAndTexts) {
  struct Case {
    std::string text;
    TelegramError::Kind kind;
    // Left empty where the common not_single text is expected. In the JSON errors the column
    // counts the characters read before the input ended: 0 for the empty text, 14 for the open
    // list.
    std::string shown;
  } cases[] = {
      {"", TelegramError::Kind::InvalidJson, "result.json inválido: EOF while parsing a value at line 1 column 0"},
      {R"({"messages": [)", TelegramError::Kind::InvalidJson,
       "result.json inválido: EOF while parsing a list at line 1 column 14"},
      {R"({"chats": {"list": []}})", TelegramError::Kind::NotSingleChat, ""},
      {R"([{"messages": []}])", TelegramError::Kind::NotSingleChat, ""},
      {R"({"messages": {"0": {}}})", TelegramError::Kind::NotSingleChat, ""},
  };
  const std::string not_single =
      "o result.json não contém uma conversa única (exporte uma conversa específica no Telegram Desktop, não a "
      "conta inteira)";
  for (const Case& c : cases) {
    auto r = parse_telegram(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(describe_telegram_error(r.error()), c.shown.empty() ? not_single : c.shown) << c.text;
  }
}

TEST(TelegramReader, EmptyChatAndInvalidUtf8) {
  Conversation c = parse_ok(R"({"name": "Ana", "type": "personal_chat", "messages": []})");
  EXPECT_EQ(c.source, ChatSource::telegram);
  EXPECT_TRUE(c.participants.empty());
  EXPECT_TRUE(c.messages.empty());
  // The name of this personal chat is not taken over as a title.
  EXPECT_FALSE(c.title);

  // A lone E1 byte is not valid UTF-8. It must become U+FFFD and not make the whole export
  // unreadable.
  auto m = only_message("{\"date\": \"2024-03-12T10:30:45\", \"text\": \"ol\xE1\"}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->content, MessageContent(TextContent{"ol\uFFFD"}));
}

// `date` is local time as written; `date_unixtime` alone is an instant, given
// in the machine's zone (here three hours behind UTC, without summer time).
TEST(TelegramReader, Timestamps) {
  // In this notation the offset counts westward, so 3 means UTC-3 and instant 0 falls at 21:00 on
  // the day before. The object has to live until the end of the test, as the zone is put back when
  // it goes.
  ScopedTz tz("<-03>3");
  // A readable date wins over date_unixtime, even with single digits. A space for the T, a day
  // that does not exist, a fraction, a Z or a number makes date unusable, and then date_unixtime
  // decides. That one may be an integer or a string with a sign, but not a decimal, an empty
  // string, a sign alone, or a string with other characters.
  struct Case {
    std::string fields;
    // Empty when neither field can be used. The message is then dropped, since it would have no
    // place in time.
    std::optional<LocalDateTime> want;
  } cases[] = {
      {R"("date": "2024-03-12T10:30:45", "date_unixtime": "0")", at(2024, 3, 12, 10, 30, 45)},
      {R"("date": "2024-3-5T7:05:9")", at(2024, 3, 5, 7, 5, 9)},
      {R"("date_unixtime": "0")", at(1969, 12, 31, 21)},
      {R"("date": "2024-03-12 10:30:45", "date_unixtime": "86400")", at(1970, 1, 1, 21)},
      {R"("date": "2024-02-30T10:00:00", "date_unixtime": 86400)", at(1970, 1, 1, 21)},
      {R"("date": "2024-03-12T10:30:45.5", "date_unixtime": "+86400")", at(1970, 1, 1, 21)},
      {R"("date": "2024-03-12T10:30:45Z", "date_unixtime": "-60")", at(1969, 12, 31, 20, 59)},
      {R"("date": 20240312, "date_unixtime": "1710250245")", at(2024, 3, 12, 10, 30, 45)},
      {R"("date_unixtime": 86400.0)", std::nullopt},
      {R"("date_unixtime": "")", std::nullopt},
      {R"("date_unixtime": "+")", std::nullopt},
      {R"("date_unixtime": "864x")", std::nullopt},
      {R"("date_unixtime": " 86400")", std::nullopt},
      {R"("date_unixtime": "9223372036854775808")", std::nullopt},
      {R"("date_unixtime": 9223372036854775807)", std::nullopt},  // beyond the calendar
      {R"("date": "12/03/2024 10:30")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto m = only_message("{" + c.fields + R"(, "from": "Ana", "text": "Oi"})");
    ASSERT_EQ(m.has_value(), c.want.has_value()) << c.fields;
    if (m) {
      EXPECT_EQ(format_timestamp(m->timestamp), format_timestamp(*c.want)) << c.fields;
    }
  }
}

// The offset must be that of the message's own moment and not that of today: five hours behind UTC
// in January, four in July. A single fixed offset would get one of the two wrong.
TEST(TelegramReader, UnixTimeFollowsSummerTime) {
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  Conversation c = parse_ok(R"({"messages": [
      {"date_unixtime": "1705320000", "text": "inverno"},
      {"date_unixtime": "1719835200", "text": "verão"}]})");
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[0].timestamp, at(2024, 1, 15, 7));  // 12:00 UTC, EST
  EXPECT_EQ(c.messages[1].timestamp, at(2024, 7, 1, 8));   // 12:00 UTC, EDT
}

// The text is the actor and a colon before a phrase for the action; without an actor, or with an
// empty one, the phrase stands alone. For calls an integer duration comes first, even 0, and hides
// a missed reason. An unknown action is shown with its underscores as spaces, and one that is
// missing or not a string becomes evento.
TEST(TelegramReader, ServiceRecords) {
  struct Case {
    std::string fields;
    std::string want;
  } cases[] = {
      {R"("actor": "Ana", "action": "invite_members")", "Ana: Participante(s) adicionado(s)"},
      {R"("action": "invite_members")", "Participante(s) adicionado(s)"},
      {R"("actor": "", "action": "remove_members")", "Participante(s) removido(s)"},
      {R"("actor": "Ana", "action": "join_group_by_link")", "Ana: Entrou pelo convite"},
      {R"("action": "edit_group_title", "title": "Novo")", "Nome do grupo alterado"},
      {R"("action": "edit_group_photo")", "Foto do grupo alterada"},
      {R"("action": "create_group")", "Grupo criado"},
      {R"("action": "create_channel")", "Canal criado"},
      {R"("action": "pin_message")", "Mensagem fixada"},
      {R"("action": "group_call")", "Chamada em grupo"},
      {R"("actor": "Ana", "action": "phone_call", "duration_seconds": 42)", "Ana: Chamada (42s)"},
      {R"("actor": "Ana", "action": "phone_call", "duration_seconds": 0, "discard_reason": "missed")",
       "Ana: Chamada (0s)"},
      {R"("actor": "Ana", "action": "phone_call", "discard_reason": "missed")", "Ana: Chamada perdida"},
      {R"("actor": "Ana", "action": "phone_call", "duration_seconds": 4.5, "discard_reason": "busy")", "Ana: Chamada"},
      {R"("action": "migrate_to_supergroup")", "migrate to supergroup"},
      {R"("action": "")", ""},
      {R"("actor": "Ana", "action": 7)", "Ana: evento"},
      {R"("actor": "Ana")", "Ana: evento"},
  };
  for (const Case& c : cases) {
    // from and from_id are set in all these rows to show that service records ignore them. The
    // rows without an actor get no name in front, and the author stays empty.
    auto m = only_message(R"({"date": "2024-03-12T10:30:45", "type": "service", "from": "Ana", "from_id": "u1", )" +
                          c.fields + "}");
    ASSERT_TRUE(m) << c.fields;
    EXPECT_FALSE(m->author) << c.fields;
    EXPECT_EQ(m->content, MessageContent(SystemContent{c.want})) << c.fields;
  }
  // A service record adds no participant.
  EXPECT_TRUE(parse_ok(R"({"messages": [{"date": "2024-03-12T10:30:45", "type": "service", "actor": "Ana",
                                         "from": "Ana", "action": "create_group"}]})")
                  .participants.empty());
}

// The kind of a file is taken from media_type, then from the start of mime_type, then from the
// extension. So song.mp3 with two unhelpful types is audio by its extension, while IMAGE/png does
// not match in capitals and up.bin ends as a document. An omitted file has no extension and does
// not use mime_type either, so without a media_type it is other.
TEST(TelegramReader, Contents) {
  struct Case {
    // The rows with the export's placeholder use J as delimiter, because the placeholder ends in a
    // bracket and a quote, which would close a plain raw string.
    std::string fields;
    // Empty means that no message results, as for blank text or text that is a number. A list of
    // text pieces is joined and then trimmed; pieces that are neither strings nor objects with a
    // text are skipped. A location, contact or poll wins over the text, and the mere presence of
    // the key is enough, as the null location shows.
    std::optional<MessageContent> want;
  } cases[] = {
      {R"("text": "  Oi  ")", TextContent{"Oi"}},
      {R"("text": ["Veja ", {"type": "bold", "text": "isto"}, " agora", 5, {"type": "link"}])",
       TextContent{"Veja isto agora"}},
      {R"("text": "   ")", std::nullopt},
      {R"("text": 12)", std::nullopt},
      {R"("type": "other_kind", "text": "Oi")", TextContent{"Oi"}},
      {R"("type": 3, "text": "Oi")", TextContent{"Oi"}},
      {R"("photo": "photos/p1.jpg", "text": " legenda ")", media("photos/p1.jpg", MediaKind::image, "legenda")},
      {R"("photo": "")", media("", MediaKind::image)},
      {R"J("photo": "(File not included. Change data exporting settings to download.)", "text": "x")J",
       media("", MediaKind::image, "x", true)},
      {R"("file": "files/a.pdf", "mime_type": "application/pdf")", media("files/a.pdf", MediaKind::document)},
      {R"("file": "voice/audio_1.ogg", "media_type": "voice_message")",
       media("voice/audio_1.ogg", MediaKind::voice_note)},
      {R"("file": "x.bin")", media("x.bin", MediaKind::document)},
      {R"("file": "s.webp", "media_type": "sticker")", media("s.webp", MediaKind::sticker)},
      {R"("file": "a.mp4", "media_type": "animation")", media("a.mp4", MediaKind::gif)},
      {R"("file": "v.mp4", "media_type": "video_message")", media("v.mp4", MediaKind::video)},
      {R"("file": "c.bin", "media_type": "video_file")", media("c.bin", MediaKind::video)},
      {R"("file": "m.bin", "media_type": "audio_file")", media("m.bin", MediaKind::audio)},
      {R"("file": "pic.bin", "mime_type": "image/png")", media("pic.bin", MediaKind::image)},
      {R"("file": "snd.bin", "mime_type": "audio/mpeg")", media("snd.bin", MediaKind::audio)},
      {R"("file": "mov.bin", "mime_type": "video/mp4")", media("mov.bin", MediaKind::video)},
      {R"("file": "up.bin", "mime_type": "IMAGE/png")", media("up.bin", MediaKind::document)},
      {R"("file": "song.mp3", "media_type": "unknown", "mime_type": "application/x")",
       media("song.mp3", MediaKind::audio)},
      {R"J("file": "(File not included. Change data exporting settings to download.)", "media_type": "voice_message")J",
       media("", MediaKind::voice_note, std::nullopt, true)},
      {R"J("file": "(File not included. Change data exporting settings to download.)", "mime_type": "audio/ogg")J",
       media("", MediaKind::other, std::nullopt, true)},
      {R"("photo": "p.jpg", "file": "f.pdf")", media("p.jpg", MediaKind::image)},
      {R"("location_information": null, "text": "aqui")", SystemContent{"[localização]"}},
      {R"("contact_information": {"phone_number": "1"})", SystemContent{"[contato compartilhado]"}},
      {R"("poll": {"question": "?"}, "text": "vote")", SystemContent{"[enquete]"}},
      {R"("photo": 3, "text": "só texto")", TextContent{"só texto"}},
  };
  for (const Case& c : cases) {
    auto m = only_message(R"({"date": "2024-03-12T10:30:45", "from": "Ana", "from_id": "user1", )" + c.fields + "}");
    ASSERT_EQ(m.has_value(), c.want.has_value()) << c.fields;
    if (!m) continue;
    EXPECT_EQ(m->content, *c.want) << c.fields;
    // The author is the id and not the shown name, so it matches the id of a participant.
    EXPECT_EQ(m->author, std::optional<std::string>("user1")) << c.fields;
  }
}

TEST(TelegramReader, FileOverTheExportLimitIsOmittedMedia) {
  // The export writes this sentence where the file path would be. It must be recognised like the
  // one for files not included, or it would end up as a file name.
  const std::string too_big = "(File exceeds maximum size. Change data exporting settings to download.)";
  struct Case {
    // The media_type still gives a kind, and the text is still kept as the caption.
    std::string fields;
    MessageContent want;
  } cases[] = {
      {R"("file": ")" + too_big + R"(", "media_type": "voice_message")", media("", MediaKind::voice_note, std::nullopt, true)},
      {R"("file": ")" + too_big + R"(", "mime_type": "video/mp4", "text": "x")", media("", MediaKind::other, "x", true)},
      {R"("photo": ")" + too_big + R"(")", media("", MediaKind::image, std::nullopt, true)},
  };
  for (const Case& c : cases) {
    auto m = only_message(R"({"date": "2024-03-12T10:30:45", "from": "Ana", )" + c.fields + "}");
    ASSERT_TRUE(m) << c.fields;
    EXPECT_EQ(m->content, c.want) << c.fields;
  }
}

// The id is from_id when that is a string, otherwise the name, as for Bruno without one and Carla
// with a number. Without a name there is no author, even if from_id is given, so user9 appears
// nowhere. Carla and Dora have nothing to show and give no message, but they still count as
// participants.
TEST(TelegramReader, ParticipantsAuthorsAndOrder) {
  Conversation c = parse_ok(R"({"messages": [
      {"date": "2024-03-12T10:31:00", "from": "Ana", "from_id": "user2", "text": "segunda"},
      {"date": "2024-03-12T10:30:00", "from": "Ana Souza", "from_id": "user2", "text": "primeira"},
      {"date": "2024-03-12T10:31:00", "from": "Bruno", "text": "terceira"},
      {"date": "2024-03-12T10:32:00", "from": null, "text": "Oi"},
      {"date": "2024-03-12T10:33:00", "from": "", "from_id": "user9", "text": "anônima"},
      {"date": "2024-03-12T10:34:00", "from": "Carla", "from_id": 77, "text": "   "},
      {"date": "2024-03-12T10:35:00", "from": "Dora", "from_id": "user0"}
  ]})");
  ASSERT_EQ(c.participants.size(), 4u);
  // Key order of the ids; the first name given for an id is kept.
  EXPECT_EQ(c.participants[0], (Participant{"Bruno", "Bruno", std::nullopt, "Bruno"}));
  EXPECT_EQ(c.participants[1], (Participant{"Carla", "Carla", std::nullopt, "Carla"}));
  EXPECT_EQ(c.participants[2], (Participant{"user0", "Dora", std::nullopt, "Dora"}));
  // The first name is the first in file order, not in time. Ana Souza wrote earlier but is listed
  // second.
  EXPECT_EQ(c.participants[3], (Participant{"user2", "Ana", std::nullopt, "Ana"}));

  ASSERT_EQ(c.messages.size(), 5u);
  // Sorted by time. Two messages share 10:31:00 and must keep their order in the file, segunda
  // before terceira.
  const std::string texts[] = {"primeira", "segunda", "terceira", "Oi", "anônima"};
  const std::optional<std::string> authors[] = {"user2", "user2", "Bruno", std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(c.messages[i].content, MessageContent(TextContent{texts[i]})) << i;
    EXPECT_EQ(c.messages[i].author, authors[i]) << i;
    // This source fills in no section.
    EXPECT_FALSE(c.messages[i].section);
  }
}

// A large export costs a small multiple of its text: each message's tree is
// dropped once it is read, whether the elements are bare numbers (the
// costliest text for its size) or small real messages.
TEST(TelegramReader, LargeExportReadWithinASmallMultipleOfItsText) {
  constexpr std::size_t kSize = 20u << 20;
  const std::string zeros =
      test::json_of_size(R"({"messages":[)", kSize, [](int) { return std::string("0"); });
  const std::string real = test::json_of_size(
      R"({"name":"Grupo","type":"private_group","id":1,"messages":[)", kSize, [](int n) {
        // The date is the same in these messages, so the sort works on equal keys throughout, and
        // the number makes each text different.
        return std::string(R"({"id":)") + std::to_string(n) +
               R"(,"type":"message","date":"2024-03-01T10:00:00","date_unixtime":"1709287200","from":"Ana Souza",)"
               R"("from_id":"user1","text":"mensagem número )" + std::to_string(n) + R"( da conversa do grupo"})";
      });
  // The list holds pointers, since a list of strings would copy both large texts.
  for (const std::string* text : {&zeros, &real})
    test::expect_read_within(4, *text, [](const std::string& t) { return static_cast<bool>(parse_telegram(t)); });
}
