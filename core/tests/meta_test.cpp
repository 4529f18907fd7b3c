/*
 * Feeds small JSON texts to parse_meta, which takes a list of files and gives one conversation,
 * with the participants and messages of the files merged. Helpers wrap message objects into a
 * complete file, so that a table row holds just the fields under test. The repair of wrongly
 * encoded text is tested on its own and again through names and contents. The last test reads 20
 * MiB texts to bound what a read costs.
 */
#include "core/meta.hpp"

#include <gtest/gtest.h>

#include "testsupport/memory_probe.hpp"

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace lav;

namespace {

// The result is unwrapped without a check, so the parts must form a real date and time. ns counts
// nanoseconds within the second.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                 std::uint32_t ns = 0) {
  return LocalDateTime::from_parts(y, mo, d, h, mi, s, ns).value();
}

// A failed parse is recorded but does not stop the test. The caller then gets an empty
// conversation, so sizes have to be asserted before a message is indexed.
Conversation parse_ok(std::vector<std::string> texts) {
  auto r = parse_meta(texts);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  if (!r) return {};
  return std::move(r).value();
}

// One message file holding the given message objects.
std::string file_with(const std::string& messages, const std::string& title = "Conversa") {
  // Both arguments are pasted in as they are, without JSON escaping. Several messages must already
  // be separated by commas.
  return R"({"participants": [{"name": "Ana"}], "title": ")" + title + R"(", "messages": [)" + messages + "]}";
}

// The messages of one element, read alone.
std::vector<Message> messages_of(const std::string& element) { return parse_ok({file_with(element)}).messages; }

MediaRef media(std::string file, MediaKind kind, std::optional<std::string> caption = std::nullopt) {
  return MediaRef{std::move(file), kind, std::move(caption), false};
}

}  // namespace

// The broken texts hold one character per UTF-8 byte: U+00C3 U+00A3 stands for the bytes C3 A3,
// which decode to ã. A text is repaired when its characters all fit in a byte and those bytes form
// valid UTF-8; otherwise it comes back unchanged, so text that was right from the start survives.
TEST(MetaMojibake, RepairsOnlyWholeUtf8ByteTexts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Jo\u00c3\u00a3o", "João"},
      {"Ol\u00c3\u00a1, tudo bem?", "Olá, tudo bem?"},
      {"\u00f0\u009f\u0098\u0080", "\U0001F600"},
      {"João", "João"},                            // E3 6F is not UTF-8
      {"Jo\u00c3\u00a3o 😀", "Jo\u00c3\u00a3o 😀"},  // a character above U+00FF
      {"plain ascii", "plain ascii"},
      {"", ""},
      {"\u00c3", "\u00c3"},  // a lone lead byte
  };
  for (const Case& c : cases) EXPECT_EQ(fix_meta_mojibake(c.in), c.out) << c.in;
}

TEST(MetaReader, Failures) {
  // No files at all is an error, not an empty conversation.
  EXPECT_FALSE(parse_meta(std::vector<std::string>{}).ok());
  // One bad file fails the whole read, even beside a good one. Here the second text is cut off,
  // and in the next case it lacks messages.
  EXPECT_FALSE(parse_meta(std::vector<std::string>{file_with(""), "{\"messages\": ["}).ok());
  EXPECT_FALSE(parse_meta(std::vector<std::string>{file_with(""), R"({"title": "x"})"}).ok());
  EXPECT_FALSE(parse_meta(std::vector<std::string>{R"({"messages": {}})"}).ok());
  EXPECT_FALSE(parse_meta(std::vector<std::string>{"[]"}).ok());
}

// The first title that is not blank wins: file one has only spaces, file two gives the title, and
// the one in file three is ignored. Participants are gathered from the participant lists and from
// the senders, once per id, and come out in the order of their ids.
TEST(MetaReader, TitleParticipantsAndSenders) {
  Conversation c = parse_ok({
      R"({"title": "  ", "participants": [{"name": "Ana Souza"}, {"name": "+55 11 91234-5678"}, {"nome": "x"}, {"name": 3}],
          "messages": [{"timestamp_ms": 2000, "sender_name": "Ana Souza", "content": "oi"}]})",
      R"({"title": "Grupo da fam\u00c3\u00adlia", "participants": [{"name": "Jo\u00c3\u00a3o"}],
          "messages": [{"timestamp_ms": 1000, "sender_name": "  Jo\u00c3\u00a3o ", "content": "Ol\u00c3\u00a1"},
                       {"timestamp_ms": 3000, "sender_name": "Bruno", "content": "Olá"},
                       {"timestamp_ms": 4000, "sender_name": "   ", "content": "quem?"},
                       {"timestamp_ms": 5000, "sender_name": "", "content": "ninguém"},
                       {"timestamp_ms": 6000, "sender_name": "Carla", "reactions": []}]})",
      R"({"title": "Outro", "participants": [], "messages": []})",
  });
  EXPECT_EQ(c.source, ChatSource::meta);
  EXPECT_EQ(c.title, std::optional<std::string>("Grupo da família"));
  ASSERT_EQ(c.participants.size(), 5u);
  // A name that looks like a phone number fills id, display and phone and leaves the name empty.
  // It sorts first because + comes before the letters.
  EXPECT_EQ(c.participants[0],
            (Participant{"+55 11 91234-5678", "+55 11 91234-5678", "+55 11 91234-5678", std::nullopt}));
  EXPECT_EQ(c.participants[1], (Participant{"Ana Souza", "Ana Souza", std::nullopt, "Ana Souza"}));
  // Bruno is in no participant list and is here because he sent a message.
  EXPECT_EQ(c.participants[2], (Participant{"Bruno", "Bruno", std::nullopt, "Bruno"}));
  EXPECT_EQ(c.participants[3], (Participant{"Carla", "Carla", std::nullopt, "Carla"}));  // wrote nothing readable
  EXPECT_EQ(c.participants[4], (Participant{"João", "João", std::nullopt, "João"}));

  // Sorted by time across files; a sender with blanks is the trimmed id of
  // its participant, a blank sender is no sender.
  ASSERT_EQ(c.messages.size(), 5u);
  struct Want {
    LocalDateTime t;
    std::optional<std::string> author;
    std::string text;
  } want[] = {
      {at(1970, 1, 1, 0, 0, 1), "João", "Olá"},           {at(1970, 1, 1, 0, 0, 2), "Ana Souza", "oi"},
      {at(1970, 1, 1, 0, 0, 3), "Bruno", "Olá"},          {at(1970, 1, 1, 0, 0, 4), std::nullopt, "quem?"},
      {at(1970, 1, 1, 0, 0, 5), std::nullopt, "ninguém"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(c.messages[i].timestamp, want[i].t) << i;
    EXPECT_EQ(c.messages[i].author, want[i].author) << i;
    EXPECT_EQ(c.messages[i].content, MessageContent(TextContent{want[i].text})) << i;
  }
}

// timestamp_ms counts milliseconds from 1970 and is expected as UTC. 1500 splits into 1 s and
// 500,000,000 ns. -1 must round down to the previous second with 999 ms left over, since a
// fraction cannot be negative. Strings, decimals and numbers beyond 64 bits are refused.
TEST(MetaReader, Timestamps) {
  struct Case {
    std::string value;
    std::optional<LocalDateTime> want;
  } cases[] = {
      {"1500", at(1970, 1, 1, 0, 0, 1, 500'000'000)},
      {"-1", at(1969, 12, 31, 23, 59, 59, 999'000'000)},
      {"1705320000000", at(2024, 1, 15, 12)},
      {"1500.0", std::nullopt},
      {"\"1500\"", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"9223372036854775807", std::nullopt},  // beyond the calendar
  };
  for (const Case& c : cases) {
    auto msgs = messages_of(R"({"timestamp_ms": )" + c.value + R"(, "sender_name": "Ana", "content": "x"})");
    // An unusable timestamp drops its message but does not fail the file.
    ASSERT_EQ(msgs.size(), c.want ? 1u : 0u) << c.value;
    if (c.want) {
      EXPECT_EQ(msgs[0].timestamp, *c.want) << c.value;
    }
  }
}

// An integer call_duration turns the element into a system record: the author is empty, the sender
// moves into the text and content is ignored. Seconds are shown when above zero, so 42 gives (42s)
// while 0 and -3 give the bare word. With 4.5 the field is disregarded and the message is ordinary
// text.
TEST(MetaReader, CallsSharesAndTexts) {
  struct Case {
    // In a share the link is preferred to share_text, and either goes on a new line after the
    // content. The placeholder appears when there is neither content nor a usable share, even for
    // a null share; with content the text stands alone.
    std::string fields;
    std::optional<std::string> author;
    // Empty means that the element gives no message, as when the content is blank or missing and
    // nothing else can be shown.
    std::optional<MessageContent> want;
  } cases[] = {
      {R"("sender_name": "Ana", "call_duration": 42, "content": "ignorado")", std::nullopt,
       SystemContent{"Ana: Chamada (42s)"}},
      {R"("sender_name": "Ana", "call_duration": 0)", std::nullopt, SystemContent{"Ana: Chamada"}},
      {R"("call_duration": -3)", std::nullopt, SystemContent{"Chamada"}},
      {R"("sender_name": "Ana", "call_duration": 4.5, "content": "oi")", "Ana", TextContent{"oi"}},
      {R"("sender_name": "Ana", "share": {"link": "exemplo.com/x"})", "Ana",
       TextContent{"[compartilhado] exemplo.com/x"}},
      {R"("sender_name": "Ana", "content": "olha", "share": {"link": "exemplo.com/x", "share_text": "t"})", "Ana",
       TextContent{"olha\n[compartilhado] exemplo.com/x"}},
      {R"("sender_name": "Ana", "share": {})", "Ana", TextContent{"[conteúdo compartilhado]"}},
      {R"("sender_name": "Ana", "share": null)", "Ana", TextContent{"[conteúdo compartilhado]"}},
      {R"("sender_name": "Ana", "content": "olha", "share": {"link": 5})", "Ana", TextContent{"olha"}},
      {R"("sender_name": "Ana", "share": {"share_text": "Not\u00c3\u00adcia"})", "Ana",
       TextContent{"[compartilhado] Notícia"}},
      {R"("sender_name": "Ana", "content": "olha", "share": {"share_text": "s"})", "Ana",
       TextContent{"olha\n[compartilhado] s"}},
      {R"("sender_name": "Ana", "content": "  espaços  ")", "Ana", TextContent{"  espaços  "}},
      {R"("sender_name": "Ana", "content": "   ")", std::nullopt, std::nullopt},
      {R"("sender_name": "Ana", "is_unsent": false)", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto msgs = messages_of(R"({"timestamp_ms": 1000, )" + c.fields + "}");
    ASSERT_EQ(msgs.size(), c.want ? 1u : 0u) << c.fields;
    if (!c.want) continue;
    EXPECT_EQ(msgs[0].author, c.author) << c.fields;
    EXPECT_EQ(msgs[0].content, *c.want) << c.fields;
  }
}

// One element becomes one message per attachment, in the order photos, videos, audio_files, gifs,
// files, sticker. The content becomes the caption of the first, and the share is dropped. The list
// decides the kind, so x/audio.mp4 is audio; entries of files go by extension, with .mp3 as audio
// and .bin as document. An entry without uri is skipped.
TEST(MetaReader, Media) {
  auto msgs = messages_of(R"({"timestamp_ms": 1000, "sender_name": "Ana", "content": "veja",
      "photos": [{"uri": "x/p1.jpg"}, {"url": "no-uri.jpg"}, {"uri": "x/p2.jpg"}],
      "videos": [{"uri": "x/v.mp4"}], "audio_files": [{"uri": "x/audio.mp4"}], "gifs": [{"uri": "x/g.gif"}],
      "files": [{"uri": "x/relatorio.pdf"}, {"uri": "x/dados.bin"}, {"uri": "x/som.mp3"}],
      "sticker": {"uri": "x/s.png"}, "share": {"link": "ignored"}})");
  const MediaRef want[] = {
      media("x/p1.jpg", MediaKind::image, "veja"),
      media("x/p2.jpg", MediaKind::image),
      media("x/v.mp4", MediaKind::video),
      media("x/audio.mp4", MediaKind::audio),
      media("x/g.gif", MediaKind::gif),
      media("x/relatorio.pdf", MediaKind::document),
      media("x/dados.bin", MediaKind::document),
      media("x/som.mp3", MediaKind::audio),
      media("x/s.png", MediaKind::sticker),
  };
  ASSERT_EQ(msgs.size(), std::size(want));
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i].content, MessageContent(want[i])) << i;
    EXPECT_EQ(msgs[i].author, std::optional<std::string>("Ana")) << i;
    // The nine messages share one timestamp, so sorting by time must leave equal times in their
    // order.
    EXPECT_EQ(msgs[i].timestamp, at(1970, 1, 1, 0, 0, 1)) << i;
  }

  // The uri is taken as written, without repair; a sticker without a string
  // uri adds nothing.
  auto raw =
      messages_of(R"({"timestamp_ms": 1000, "photos": [{"uri": "fot\u00c3\u00a3o.jpg"}], "sticker": {"uri": 1}})");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].content, MessageContent(media("fot\u00c3\u00a3o.jpg", MediaKind::image)));
  EXPECT_FALSE(raw[0].author);
}

// A large message file costs a small multiple of its text.
TEST(MetaReader, LargeFileReadWithinASmallMultipleOfItsText) {
  // 20u << 20 is 20,971,520 bytes. Bare zeros give far more elements for that size than real
  // messages do.
  constexpr std::size_t kSize = 20u << 20;
  const std::string zeros =
      test::json_of_size(R"({"participants":[{"name":"Ana"}],"messages":[)", kSize, [](int) { return std::string("0"); });
  const std::string real = test::json_of_size(
      R"({"participants":[{"name":"Ana"}],"messages":[)", kSize, [](int n) {
        // The base number is wider than 32 bits, so adding the int n is done in the wider type and
        // does not overflow.
        return std::string(R"({"sender_name":"Ana","timestamp_ms":)") + std::to_string(1709287200000 + n) +
               R"(,"content":"mensagem )" + std::to_string(n) + R"( da conversa"})";
      });
  // Looping over pointers avoids copying the large strings into the list, and the span views the
  // text in place as a list of one file.
  for (const std::string* text : {&zeros, &real})
    test::expect_read_within(4, *text, [](const std::string& t) { return static_cast<bool>(parse_meta(std::span<const std::string>(&t, 1))); });
}
