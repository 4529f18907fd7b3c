/*
 * Checks the Discord export reader from its parts upward: single timestamps, single attachments,
 * the probe that recognises an export, and then whole documents turned into a Conversation. Most
 * tests are tables whose rows pair a piece of JSON with the expected result, nullopt or an empty
 * list meaning that the input yields nothing. Whole documents go through parse_ok, which reports a
 * failed read and carries on with an empty Conversation. messages_of wraps one message element in
 * a minimal export on top of that. The last test measures memory on large texts instead of
 * comparing results.
 */
#include "core/discord.hpp"

#include <gtest/gtest.h>

#include "testsupport/memory_probe.hpp"

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace lav;

namespace {

// Takes the value without asking whether there is one, so the parts must form a real date. The
// defaults let at(2024, 3, 13, 2) mean 02:00:00 exactly.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                 std::uint32_t ns = 0) {
  return LocalDateTime::from_parts(y, mo, d, h, mi, s, ns).value();
}

// Uses EXPECT and not ASSERT because a fatal assertion can only return from a void function. After
// a failed read the caller gets an empty Conversation, and its own checks then fail too.
Conversation parse_ok(const std::string& text) {
  auto r = parse_discord(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  if (!r) return {};
  return std::move(r).value();
}

// The messages of one element, read alone in a channel export.
std::vector<Message> messages_of(const std::string& element) {
  // The element is pasted in as it stands, so it has to be a complete JSON value. The named
  // channel around it makes the document a channel export.
  return parse_ok(R"({"guild": {"name": "g"}, "channel": {"name": "geral"}, "messages": [)" + element + "]}").messages;
}

// The text is JSON, not the bare value: a string row needs its own double quotes, which is why the
// timestamp rows are raw literals with quotes inside. It must parse, since the result is not
// checked.
json::Value json_of(const std::string& text) { return json::parse(text).value(); }

// Without a caption the reference holds nullopt, which is not the same as an empty caption when
// messages are compared. The last member is false in each reference the tests expect.
MediaRef media(std::string file, MediaKind kind, std::optional<std::string> caption = std::nullopt) {
  return MediaRef{std::move(file), kind, std::move(caption), false};
}

}  // namespace

// An offset is applied, so the result is in UTC: 23:30:00.5+05:30 becomes 18:00:00.5, and
// 23:00-03:00 becomes 02:00 on the next day. Without an offset the time is taken as written.
// Fraction digits past the ninth are cut, and 12/03/2024 reads as day before month, without
// seconds. An offset lacking its colon, a point without digits, a trailing space, an impossible
// date or a value that is no string gives nothing.
TEST(DiscordTimestamp, Forms) {
  struct Case {
    std::string value;
    std::optional<LocalDateTime> want;
  } cases[] = {
      {R"("2024-03-12T10:30:45.123+00:00")", at(2024, 3, 12, 10, 30, 45, 123'000'000)},
      {R"("2024-03-12T07:30:45-03:00")", at(2024, 3, 12, 10, 30, 45)},
      {R"("2024-03-12t23:30:00.5+05:30")", at(2024, 3, 12, 18, 0, 0, 500'000'000)},
      {R"("2024-03-12 23:00:00-03:00")", at(2024, 3, 13, 2)},
      {R"("2024-03-12T10:30:45Z")", at(2024, 3, 12, 10, 30, 45)},
      {R"("2024-03-12T10:30:45.1234567891z")", at(2024, 3, 12, 10, 30, 45, 123'456'789)},
      {R"("2024-03-12T10:30:45.123")", at(2024, 3, 12, 10, 30, 45, 123'000'000)},
      {R"("2024-3-2T1:2:3")", at(2024, 3, 2, 1, 2, 3)},
      {R"("2024-03-12 10:30:45")", at(2024, 3, 12, 10, 30, 45)},
      {R"("2024-03-12   10:30:45")", at(2024, 3, 12, 10, 30, 45)},
      {R"("12/03/2024 10:30")", at(2024, 3, 12, 10, 30)},
      {R"("12/03/2024 10:30:00")", std::nullopt},
      {R"("2024-03-12T10:30:45+0300")", std::nullopt},
      {R"("2024-03-12T10:30:45.")", std::nullopt},
      {R"("2024-02-30T10:30:45Z")", std::nullopt},
      {R"("2024-03-12T10:30:45 ")", std::nullopt},
      {R"("ontem")", std::nullopt},
      {"1710239445", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    // A named variable is needed because the parser takes a pointer to the value.
    json::Value v = json_of(c.value);
    auto got = parse_discord_timestamp(&v);
    // Fatal, so that below a present got implies a present want and both can be dereferenced.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(format_timestamp(*got), format_timestamp(*c.want)) << c.value;
    }
  }
  // A null pointer, as for a member that is not there, gives no time.
  EXPECT_FALSE(parse_discord_timestamp(nullptr));
}

// A relative url is kept as the file, while a web url gives way to the file name, or stays if that
// name is empty. The kind follows the file name first: doc.PDF makes a document of Files/abc-123,
// which has no extension. With no file name the url decides, and the voice message name is matched
// in either case. A url that is no string counts as absent; with neither text, or with a value
// that is no object, there is no reference.
TEST(DiscordAttachments, NameAndKind) {
  struct Case {
    std::string json;
    std::optional<std::pair<MediaKind, std::string>> want;
  } cases[] = {
      {R"({"url": "canal_Files/voice-message-ABCD.ogg", "fileName": "voice-message.ogg"})",
       std::pair{MediaKind::voice_note, std::string("canal_Files/voice-message-ABCD.ogg")}},
      {R"({"url": "https://cdn.discordapp.com/a/1/foto.png", "fileName": "foto.png"})",
       std::pair{MediaKind::image, std::string("foto.png")}},
      {R"({"url": "http://x/clip", "fileName": ""})", std::pair{MediaKind::other, std::string("http://x/clip")}},
      {R"({"url": "Files/Voice-Message.ogg"})",
       std::pair{MediaKind::voice_note, std::string("Files/Voice-Message.ogg")}},
      {R"({"url": "Files/abc-123", "fileName": "doc.PDF"})",
       std::pair{MediaKind::document, std::string("Files/abc-123")}},
      {R"({"url": 5, "fileName": "v.mp4"})", std::pair{MediaKind::video, std::string("v.mp4")}},
      {R"({"url": "", "fileName": ""})", std::nullopt},
      {R"({"id": "1"})", std::nullopt},
      {R"("x.png")", std::nullopt},
  };
  // Gathers the rows so that the list form can be checked against the single form: it must drop
  // the three refused rows and keep the other six in order.
  std::vector<json::Value> all;
  std::vector<std::pair<MediaKind, std::string>> accepted;
  for (const Case& c : cases) {
    all.push_back(json_of(c.json));
    EXPECT_EQ(discord_attachment_ref(all.back()), c.want) << c.json;
    if (c.want) accepted.push_back(*c.want);
  }
  EXPECT_EQ(discord_attachment_refs(all), accepted);
}

// A messages array is required, plus one sign of Discord: a channel that is an object, even an
// empty one, or a first message with both author and timestamp. Only the presence of those two
// counts, so a null author and a numeric timestamp pass. A channel that is a string is no sign,
// and text cut off in the middle is refused although its start looks right.
TEST(DiscordProbe, ChannelOrFirstMessage) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {R"({"channel": {"name": "geral"}, "messages": []})", true},
      {R"({"channel": {}, "messages": [{"content": "x"}]})", true},
      {R"({"messages": [{"author": null, "timestamp": 1}]})", true},
      {R"({"messages": [{"content": "x", "timestamp": "2024-03-12T10:30:45Z"}]})", false},
      {R"({"channel": "geral", "messages": [{"content": "x"}]})", false},
      {R"({"messages": []})", false},
      {R"({"channel": {"name": "geral"}, "messages": {}})", false},
      {R"({"title": "meta", "participants": [], "messages": [{"sender_name": "Ana", "timestamp_ms": 1}]})", false},
      {R"({"channel": {"name": "geral"}, "messages": [)", false},
      {"[]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_discord(c.text), c.want) << c.text;
}

// The root must be an object with a messages member, but the channel may be malformed: the export
// is still read, only without a title. A title of nothing but spaces counts as none, while " geral
// " keeps its spaces.
TEST(DiscordReader, FailuresAndTitle) {
  EXPECT_FALSE(parse_discord("{").ok());
  EXPECT_FALSE(parse_discord(R"({"channel": {"name": "x"}})").ok());
  EXPECT_FALSE(parse_discord(R"([{"messages": []}])").ok());

  struct Case {
    std::string channel;
    std::optional<std::string> title;
  } cases[] = {
      {R"({"name": " geral "})", " geral "},
      {R"({"name": "   "})", std::nullopt},
      {R"({"id": "1"})", std::nullopt},
      {R"("geral")", std::nullopt},
  };
  for (const Case& c : cases) {
    Conversation conv = parse_ok(R"({"channel": )" + c.channel + R"(, "messages": []})");
    EXPECT_EQ(conv.title, c.title) << c.channel;
    EXPECT_EQ(conv.source, ChatSource::discord);
    EXPECT_TRUE(conv.messages.empty());
  }
}

// The id names the author if it is a non-empty string; the number 7 does not count, so carla goes
// by her name. The shown name is the nickname, or the name when the nickname is empty. Fabio's
// message has no content and yields no message, yet he is a participant; gil's has an unreadable
// time and leaves neither.
TEST(DiscordReader, AuthorsAndParticipants) {
  Conversation c = parse_ok(R"({"channel": {"name": "geral"}, "messages": [
      {"timestamp": "2024-03-12T10:00:03Z", "author": {"id": "123", "name": "ana", "nickname": "Ana Souza"}, "content": "a"},
      {"timestamp": "2024-03-12T10:00:02Z", "author": {"id": "123", "name": "ana", "nickname": "Outro"}, "content": "b"},
      {"timestamp": "2024-03-12T10:00:04Z", "author": {"id": "456", "name": "bruno", "nickname": ""}, "content": "c"},
      {"timestamp": "2024-03-12T10:00:05Z", "author": {"name": "carla", "id": 7}, "content": "d"},
      {"timestamp": "2024-03-12T10:00:06Z", "author": {"name": "dora", "id": ""}, "content": "e"},
      {"timestamp": "2024-03-12T10:00:07Z", "author": {"name": "edu", "id": ""}, "content": "f"},
      {"timestamp": "2024-03-12T10:00:08Z", "author": {"name": "", "nickname": ""}, "content": "g"},
      {"timestamp": "2024-03-12T10:00:09Z", "author": {"name": "fabio", "id": "9"}},
      {"timestamp": "ontem", "author": {"name": "gil", "id": "10"}, "content": "h"}
  ]})");
  // Sorted by time; an empty id falls back to the shown name, so two such
  // authors stay apart.
  const std::optional<std::string> authors[] = {"123", "123", "456", "carla", "dora", "edu", std::nullopt};
  // The b message is second in the document but one second earlier than a, so it comes first.
  const std::string texts[] = {"b", "a", "c", "d", "e", "f", "g"};
  // Fatal, because the loop indexes both tables by the number of messages.
  ASSERT_EQ(c.messages.size(), std::size(authors));
  for (std::size_t i = 0; i < c.messages.size(); ++i) {
    EXPECT_EQ(c.messages[i].author, authors[i]) << i;
    EXPECT_EQ(c.messages[i].content, MessageContent(TextContent{texts[i]})) << i;
  }
  // Participants are ordered by id as text, not by appearance, which puts "9" after "456" and
  // before "carla". For a repeated id the first entry in the document wins: "Ana Souza" stays,
  // although the message naming "Outro" sorts earlier.
  const Participant want[] = {
      {"123", "Ana Souza", std::nullopt, "Ana Souza"}, {"456", "bruno", std::nullopt, "bruno"},
      {"9", "fabio", std::nullopt, "fabio"},           {"carla", "carla", std::nullopt, "carla"},
      {"dora", "dora", std::nullopt, "dora"},          {"edu", "edu", std::nullopt, "edu"},
  };
  EXPECT_EQ(c.participants, std::vector<Participant>(std::begin(want), std::end(want)));
}

// A missing type, Default and Reply are ordinary messages, matched exactly: "default" in lower
// case becomes a system message. One element can give several messages with the same time,
// attachments before stickers, and the text becomes the caption of the first one accepted. In the
// row with an empty url, that is the sticker. Other types give a system message without an author,
// holding the trimmed content or, without content, the type name split at its capitals, É
// included.
TEST(DiscordReader, ContentByType) {
  const std::string ana = R"("author": {"id": "1", "name": "ana", "nickname": "Ana"})";
  // The fields are pasted in after the timestamp and author, so they must not repeat those two.
  // For a call, content and attachments are ignored: from 10:00:00 to 10:02:05.900 is 125 whole
  // seconds. An end before the start counts as 0s, and a null end leaves the duration out.
  struct Case {
    std::string fields;
    std::vector<Message> want;
  } cases[] = {
      {R"("content": "  oi  ")", {{at(2024, 3, 12, 10), "1", TextContent{"oi"}, std::nullopt}}},
      {R"("type": "Reply", "content": "resposta", "reference": {"messageId": "9"})",
       {{at(2024, 3, 12, 10), "1", TextContent{"resposta"}, std::nullopt}}},
      {R"("type": "Default", "content": "   ")", {}},
      {R"("content": "veja", "attachments": [{"url": "c_Files/a.jpg", "fileName": "a.jpg"}, {"url": "", "fileName": ""},
                                              {"url": "c_Files/b.mp4", "fileName": "b.mp4"}],
          "stickers": [{"name": "s"}])",
       {{at(2024, 3, 12, 10), "1", media("c_Files/a.jpg", MediaKind::image, "veja"), std::nullopt},
        {at(2024, 3, 12, 10), "1", media("c_Files/b.mp4", MediaKind::video), std::nullopt},
        {at(2024, 3, 12, 10), "1", media("s", MediaKind::sticker), std::nullopt}}},
      {R"("content": "legenda", "attachments": [{"url": ""}], "stickers": [{"sourceUrl": "c_Files/s.png", "name": "s"}, {"name": "t"}])",
       {{at(2024, 3, 12, 10), "1", media("c_Files/s.png", MediaKind::sticker, "legenda"), std::nullopt}}},
      {R"("stickers": [{"name": "Wave"}])",
       {{at(2024, 3, 12, 10), "1", media("Wave", MediaKind::sticker), std::nullopt}}},
      {R"("stickers": [{}])", {{at(2024, 3, 12, 10), "1", media("figurinha", MediaKind::sticker), std::nullopt}}},
      {R"("stickers": [])", {}},
      {R"("type": "Call", "content": "ignorado", "attachments": [{"url": "a.jpg"}],
          "callEndedTimestamp": "2024-03-12T10:02:05.900Z")",
       {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"Ana: Chamada (125s)"}, std::nullopt}}},
      {R"("type": "Call", "callEndedTimestamp": null)",
       {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"Ana: Chamada"}, std::nullopt}}},
      {R"("type": "Call", "callEndedTimestamp": "2024-03-12T09:59:00Z")",
       {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"Ana: Chamada (0s)"}, std::nullopt}}},
      {R"("type": "ChannelPinnedMessage", "content": "")",
       {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"Channel Pinned Message"}, std::nullopt}}},
      {R"("type": "RecipientAdd")",
       {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"Recipient Add"}, std::nullopt}}},
      {R"("type": "ÉventoÚnico")", {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"Évento Único"}, std::nullopt}}},
      {R"("type": "ChannelPinnedMessage", "content": " fixou uma mensagem ")",
       {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"fixou uma mensagem"}, std::nullopt}}},
      {R"("type": "default", "content": "x")", {{at(2024, 3, 12, 10), std::nullopt, SystemContent{"x"}, std::nullopt}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(messages_of(R"({"timestamp": "2024-03-12T10:00:00Z", )" + ana + ", " + c.fields + "}"), c.want)
        << c.fields;

  // A call without author, or whose author has no shown name, has no prefix.
  EXPECT_EQ(messages_of(R"({"timestamp": "2024-03-12T10:00:00Z", "type": "Call", "author": {"id": "1"}})"),
            (std::vector<Message>{{at(2024, 3, 12, 10), std::nullopt, SystemContent{"Chamada"}, std::nullopt}}));
}

// A large export costs a small multiple of its text, and so does telling
// it for one.
TEST(DiscordReader, LargeExportReadWithinASmallMultipleOfItsText) {
  // 20 MiB of text.
  constexpr std::size_t kSize = 20u << 20;
  // The hardest ratio for a tree: a parsed value takes far more room than the single digit it
  // comes from.
  const std::string zeros =
      test::json_of_size(R"({"channel":{"name":"geral"},"messages":[)", kSize, [](int) { return std::string("0"); });
  // The ordinary case, where id and content differ from message to message.
  const std::string real = test::json_of_size(
      R"({"channel":{"name":"geral"},"messages":[)", kSize, [](int n) {
        return std::string(R"({"id":")") + std::to_string(n) +
               R"(","type":"Default","timestamp":"2024-03-01T10:00:00+00:00","author":{"id":"1","name":"ana"},)"
               R"("content":"mensagem )" + std::to_string(n) + R"( da conversa"})";
      });
  // The probe runs only after a successful read, so the call gives true only if both accept the
  // text.
  for (const std::string* text : {&zeros, &real})
    test::expect_read_within(4, *text, [](const std::string& t) { return parse_discord(t) && probe_discord(t); });
}
