/*
 * Checks the JSON form of conversations, transcripts and date ranges in both directions. Records
 * are written, the text is searched for exact fragments, and what is read back must equal the
 * record it came from. Reading takes two steps, json::parse to a tree and then a read function
 * over that tree, and either can fail. Handwritten texts then mark the limits: in conversations
 * and date ranges a repeated key is an error, while in the transcript map the later entry wins.
 */
#include <gtest/gtest.h>

#include "core/model_json.hpp"

using namespace lav;

namespace {

// Dereferenced without a check, so the parts must be a real date and time. Years below zero and
// above 9999 are used too.
LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::uint32_t ns = 0) {
  return *LocalDateTime::from_parts(y, mo, d, h, mi, s, ns);
}

// The records differ on purpose: set and empty optionals, the three content types, characters that
// JSON must escape, years outside four digits, and fractions of zero, three, six and nine digits.
// The messages are not in time order, so a round trip also shows that neither side sorts them.
Conversation sample() {
  Conversation c;
  c.source = ChatSource::telegram;
  c.participants = {{"u1", "Ana", std::nullopt, "Ana"}, {"+55 11 99999-0000", "+55 11 99999-0000", "+55 11 99999-0000", std::nullopt}};
  c.messages.push_back({at(2024, 3, 12, 10, 30, 45), "u1", TextContent{"Oi \"tudo\" bem?\n\\"}, std::nullopt});
  c.messages.push_back({at(2024, 3, 12, 10, 31, 0, 123'000'000), "u1",
                        MediaRef{"voice/a.ogg", MediaKind::voice_note, "legenda", false}, "Grupo"});
  c.messages.push_back({at(-5, 1, 1, 0, 0, 0, 123'456'000), std::nullopt, SystemContent{"Grupo criado"}, std::nullopt});
  c.messages.push_back({at(12000, 12, 31, 23, 59, 59, 123'456'789), "x", MediaRef{"", MediaKind::image, std::nullopt, true},
                        std::nullopt});
  c.title = "Chat";
  return c;
}

// A parse error is turned into the same error type as a read error, so callers check one result
// and can print its text.
Result<Conversation> read_conv(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail_text(v.error().message());
  return read_conversation(*v);
}

}  // namespace

TEST(ConversationJson, RoundTripsEveryRecordAndKeepsKeyOrder) {
  Conversation c = sample();
  json::Writer w;
  write_conversation(w, c);
  std::string text = w.take();
  // A fragment that spans several keys fixes their order as well as their values.
  EXPECT_NE(text.find(R"({"source":"telegram","participants":[{"id":"u1","display":"Ana","phone":null,"name":"Ana"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("timestamp":"2024-03-12T10:30:45","author":"u1","content":{"type":"text","data":)"),
            std::string::npos);
  // Fractions are written in groups of three digits, as short as the value allows: 123'000'000 ns
  // gives .123, 123'456'000 gives .123456 and 123'456'789 needs nine digits. A whole second has no
  // point at all.
  EXPECT_NE(text.find(R"("2024-03-12T10:31:00.123")"), std::string::npos);
  // A year outside 0 to 9999 carries its sign. -5 is padded to -0005, and 12000 gets a plus.
  EXPECT_NE(text.find(R"("-0005-01-01T00:00:00.123456")"), std::string::npos);
  EXPECT_NE(text.find(R"("+12000-12-31T23:59:59.123456789")"), std::string::npos);
  EXPECT_NE(text.find(R"({"filename":"","kind":"image","caption":null,"omitted":true})"), std::string::npos);
  auto back = read_conv(text);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, c);

  Conversation empty;
  json::Writer w2;
  write_conversation(w2, empty);
  // The whole text is compared here, so an empty title must be written as null and not left out. A
  // default conversation has whats_app as its source.
  EXPECT_EQ(w2.str(), R"({"source":"whats_app","participants":[],"messages":[],"title":null})");
  EXPECT_EQ(*read_conv(w2.str()), empty);
}

// With data before type, the reader cannot interpret data as it comes along; it has to find the
// type first.
TEST(ConversationJson, AcceptedShapes) {
  // Data before type, unknown keys anywhere, missing optional keys.
  auto c = read_conv(R"({"messages":[{"extra":[1,{"z":null}],"content":{"data":{"kind":"video","omitted":false,
      "filename":"v.mp4"},"type":"media","x":1},"timestamp":"2024-01-02T03:04:05.5"}],
      "participants":[{"display":"A","id":"a"}],"source":"discord"})");
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_FALSE(c->title);
  ASSERT_EQ(c->messages.size(), 1u);
  const auto& m = c->messages[0];
  // The fraction is scaled by its place, so .5 is 500,000,000 ns and not 5.
  EXPECT_EQ(m.timestamp, at(2024, 1, 2, 3, 4, 5, 500'000'000));
  EXPECT_FALSE(m.author);
  EXPECT_EQ(*m.media(), (MediaRef{"v.mp4", MediaKind::video, std::nullopt, false}));
}

TEST(ConversationJson, ReadsThatFail) {
  const std::string ok_msg = R"({"timestamp":"2024-01-02T03:04:05","author":null,"content":{"type":"text","data":"x"},"section":null})";
  // The builders give a text that is valid except for the piece passed in, so a failing row has
  // one cause.
  auto conv = [](const std::string& messages, const std::string& source = "\"whats_app\"") {
    return R"({"source":)" + source + R"(,"participants":[],"messages":[)" + messages + "]}";
  };
  auto with_ts = [&](const std::string& ts) {
    return conv(R"({"timestamp":")" + ts + R"(","content":{"type":"text","data":"x"}})");
  };
  auto with_content = [&](const std::string& content) {
    return conv(R"({"timestamp":"2024-01-02T03:04:05","content":)" + content + "}");
  };
  // Shows that the builder's own frame is accepted. Without this, the rows below could fail
  // because of the frame and prove nothing.
  ASSERT_TRUE(read_conv(conv(ok_msg)));
  // Names of sources, types and kinds must match to the letter, so other case, a space for the
  // underscore or a number is refused. Timestamps take no zone, need seconds, a T and digits after
  // a point, and must exist in the calendar: February 30 and hour 24 do not. omitted is required
  // and must be a boolean, so 0 fails.
  const std::string failing[] = {
      R"({"source":"whats_app","source":"telegram","participants":[],"messages":[]})",
      R"({"source":"whats_app","messages":[]})",
      conv("", "\"WhatsApp\""),
      conv("", "\"whatsapp\""),
      conv("", "0"),
      with_ts("2024-01-02T03:04:05Z"),
      with_ts("2024-01-02T03:04:05+01:00"),
      with_ts("2024-01-02T03:04:05."),
      with_ts("2024-01-02T03:04"),
      with_ts("2024-02-30T03:04:05"),
      with_ts("2024-01-02T24:00:00"),
      with_ts("2024-01-02 03:04:05"),
      with_content(R"({"type":"text","data":null})"),
      with_content(R"({"type":"system"})"),
      with_content(R"({"type":"Text","data":"x"})"),
      with_content(R"({"type":"media","data":{"filename":"a","kind":"voice_note"}})"),
      with_content(R"({"type":"media","data":{"filename":"a","kind":"VOICE_NOTE","omitted":false}})"),
      with_content(R"({"type":"media","data":{"filename":"a","kind":"voice note","omitted":false}})"),
      with_content(R"({"type":"media","data":{"filename":"a","kind":0,"omitted":false}})"),
      with_content(R"({"type":"media","data":{"filename":"a","kind":"image","omitted":0}})"),
      with_content(R"({"type":"text","data":"x","data":"y"})"),
      conv(R"({"timestamp":"2024-01-02T03:04:05","content":{"type":"text","data":"x"},"author":7})"),
      R"({"source":"whats_app","participants":[{"id":"a"}],"messages":[]})",
      R"({"source":"whats_app","participants":{},"messages":[]})",
      R"([])",
  };
  for (const auto& text : failing) EXPECT_FALSE(read_conv(text)) << text;
}

TEST(ConversationJson, AnyKeyGivenTwiceFails) {
  // Unknown keys too, in every record and inside the values that are skipped.
  const std::string failing[] = {
      R"({"zzz":1,"zzz":2,"source":"whats_app","participants":[],"messages":[]})",
      R"({"source":"whats_app","participants":[{"id":"a","display":"A","x":1,"x":1}],"messages":[]})",
      R"({"source":"whats_app","participants":[],"messages":[{"timestamp":"2024-01-02T03:04:05",
          "content":{"type":"text","data":"x","q":0,"q":0}}]})",
      R"({"source":"whats_app","participants":[],"messages":[{"timestamp":"2024-01-02T03:04:05",
          "content":{"type":"media","data":{"filename":"a","kind":"image","omitted":false,"k":0,"k":1}}}]})",
      R"({"source":"whats_app","participants":[],"messages":[],"extra":[{"a":1,"a":1}]})",
  };
  for (const auto& text : failing) {
    auto c = read_conv(text);
    ASSERT_FALSE(c) << text;
    // The message is checked too, so a text that fails for another reason does not pass as a
    // duplicate.
    EXPECT_NE(c.error().text.find("duplicate field"), std::string::npos) << c.error().text;
  }
  // The same key in two separate objects is no repetition; keys are compared within one object.
  EXPECT_TRUE(read_conv(R"({"source":"whats_app","participants":[],"messages":[],"extra":[{"a":1},{"a":1}]})"));
  // The tree is dereferenced here, so json::parse must accept the repeated key and leave it to the
  // reader to find.
  EXPECT_FALSE(read_date_range(*json::parse(R"({"from":null,"to":null,"y":1,"y":1})")));
}

// Keys are inserted out of order and must be written in byte order: B, I, a, b, with capitals
// before small letters.
TEST(TranscriptsJson, ByteOrderLaterEntryWinsAndIntegerTimes) {
  TranscriptMap m;
  m["b.opus"] = {{{-5, 1200, "oi"}}, std::nullopt, false};
  // An empty edited text is not the same as none. It is written as "" and must not come back as
  // null.
  m["a.opus"] = {{}, std::string{}, true};
  m["B.opus"] = {{}, "editado", false};
  m["IMG-1.jpg.opus"] = {};
  m["IMG-1.jpg"] = {};
  json::Writer w;
  write_transcripts(w, m);
  const std::string text = w.take();
  // Position 1 is right after the opening brace, so this key is the first.
  EXPECT_EQ(text.find("\"B.opus\""), 1u);
  // The closing quote is part of the search, otherwise the shorter name would also match inside
  // the longer one.
  EXPECT_LT(text.find("\"IMG-1.jpg\""), text.find("\"IMG-1.jpg.opus\""));
  EXPECT_LT(text.find("\"IMG-1.jpg.opus\""), text.find("\"a.opus\""));
  EXPECT_NE(text.find(R"("b.opus":{"segments":[{"t0_ms":-5,"t1_ms":1200,"text":"oi"}],"edited_text":null,"reviewed":false})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("a.opus":{"segments":[],"edited_text":"","reviewed":true})"), std::string::npos);
  auto back = read_transcripts(*json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  // The second entry replaces the first as a whole, so a single x remains, with the edited text of
  // the later one.
  auto dup = read_transcripts(*json::parse(
      R"({"x":{"segments":[],"reviewed":false},"x":{"segments":[],"edited_text":"novo","reviewed":true}})"));
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->size(), 1u);
  EXPECT_EQ(dup->at("x").edited_text, "novo");

  // t0 is pasted in as raw JSON, so a row can hold any form of number. Both ends of the signed
  // 64-bit range are accepted. 1000.0 and 1e3 are whole in value but refused for being written as
  // decimals or with an exponent.
  auto seg = [](const std::string& t0) {
    return read_transcripts(*json::parse(R"({"x":{"segments":[{"t0_ms":)" + t0 + R"(,"t1_ms":0,"text":""}],"reviewed":false}})"));
  };
  EXPECT_TRUE(seg("-9223372036854775808"));
  EXPECT_TRUE(seg("9223372036854775807"));
  for (const char* bad : {"1.5", "1000.0", "1e3", "9223372036854775808", "\"1\"", "null"}) EXPECT_FALSE(seg(bad)) << bad;
  // reviewed is required, while edited_text may be left out, as the texts built by seg show.
  EXPECT_FALSE(read_transcripts(*json::parse(R"({"x":{"segments":[]}})")));
  EXPECT_TRUE(read_transcripts(*json::parse("{}"))->empty());
}

TEST(DateRangeJson, OpenEndsAndStrictDays) {
  using namespace std::chrono;
  // 2024 is a leap year, so this day exists; the same day in 2023 is among the failing texts
  // below.
  DateRange r{2024y / 2 / 29, std::nullopt};
  json::Writer w;
  write_date_range(w, r);
  EXPECT_EQ(w.str(), R"({"from":"2024-02-29","to":null})");
  EXPECT_EQ(*read_date_range(*json::parse(w.str())), r);
  // Missing keys and null keys both read as an open end.
  EXPECT_EQ(*read_date_range(*json::parse("{}")), DateRange{});
  EXPECT_EQ(*read_date_range(*json::parse(R"({"from":null,"to":null})")), DateRange{});
  // The reader checks the two days one by one and not against each other, so a range that ends
  // before it starts is still read.
  auto later = read_date_range(*json::parse(R"({"from":"2024-05-01","to":"2024-01-01"})"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->from, 2024y / 5 / 1);
  // A day must be a string with a two-digit month and no time part. The last text repeats from,
  // which fails even though one of the two is null.
  for (const char* bad : {R"({"from":"2023-02-29"})", R"({"from":"2024-01-01T00:00:00"})", R"({"to":"2024-1-01"})",
                          R"({"to":20240101})", R"({"from":"2024-01-01","from":null})"})
    EXPECT_FALSE(read_date_range(*json::parse(bad))) << bad;
}
