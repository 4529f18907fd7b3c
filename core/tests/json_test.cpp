/*
 * Checks the JSON reader and writer, then the reading mode that hands the elements of one root
 * array to a callback. Reader tests fix the exact fault texts with line and column, the nesting
 * limit, how numbers are classified and how repeated members are kept. Writer tests fix the
 * compact and indented forms, the escapes and the text of floats. The callback mode is held
 * against plain parse, so both must give the same faults. The last test runs oversized texts
 * through the Telegram, Meta and Discord readers and expects each to refuse them within a memory
 * limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/discord.hpp"
#include "core/json.hpp"
#include "core/meta.hpp"
#include "core/telegram.hpp"
#include "testsupport/memory_probe.hpp"

using namespace lav;
using lav::json::Kind;

namespace {

// Success gives "ok", which is no fault text, so a row that is wrongly accepted fails its
// comparison and shows why.
std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  if (r) return "ok";
  return r.error().message();
}

}  // namespace

TEST(JsonReader, FaultsWithPositions) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// 127 open brackets are accepted and the 128th is refused where it stands, before the text behind
// it is read.
TEST(JsonReader, NestingLimit) {
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_EQ(parse_error(deep), "ok");
  std::string too_deep(128, '[');
  too_deep += std::string(128, ']');
  EXPECT_EQ(parse_error(too_deep), "recursion limit exceeded at line 1 column 128");
}

// The spelling decides, not the value: 1e3 and 1000.0 are Floating although whole. Integers
// without a sign are UnsignedInt up to 2^64-1 and negative ones SignedInt down to -2^63; one step
// beyond either end becomes Floating instead of failing. -0 is Floating, as no integer can keep
// its sign.
TEST(JsonReader, NumbersClassifiedByText) {
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {
      {"0", Kind::UnsignedInt},
      {"18446744073709551615", Kind::UnsignedInt},
      {"18446744073709551616", Kind::Floating},
      {"-1", Kind::SignedInt},
      {"-9223372036854775808", Kind::SignedInt},
      {"-9223372036854775809", Kind::Floating},
      {"-0", Kind::Floating},
      {"1000.0", Kind::Floating},
      {"1e3", Kind::Floating},
      {"1E-2", Kind::Floating},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(json::parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  // Too small a number becomes zero, whereas one too large, such as 1e400, is a fault.
  EXPECT_EQ(json::parse("1e-400")->as_f64(), 0.0);
  EXPECT_DOUBLE_EQ(json::parse("2.5e1")->as_f64(), 25.0);
}

// An object is a list of members, not a map: nothing is merged or sorted, and the repeated b stays
// as the third entry.
TEST(JsonReader, KeepsMembersInOrderWithDuplicates) {
  // A raw literal, so the escapes reach the parser and are not resolved by the compiler.
  auto v = json::parse(R"({"b":1,"a":[true,null],"b":"x\u00e9\ud83d\ude00\n"})");
  ASSERT_TRUE(v);
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].value.as_string(), "x\xC3\xA9\xF0\x9F\x98\x80\n");
  // Lookup by name returns the first of the repeated members, 1 and not the string.
  EXPECT_EQ(v->find("b")->as_u64(), 1u);
}

// A float is written with the fewest digits that read back as the same float: 0.1f gives 0.1,
// where widening it to double first would give 0.10000000149011612. Whole values keep ".0" so that
// they are read again as Floating. JSON has no infinity, so null takes its place.
TEST(JsonWriter, FloatsAndEscapes) {
  struct F {
    float v;
    const char* text;
  } floats[] = {
      {210.0f, "210.0"}, {12.5f, "12.5"},  {128.5f, "128.5"}, {0.1f, "0.1"},   {-3.0f, "-3.0"},
      {0.0f, "0.0"},     {1e20f, "1e20"},  {1.5e-7f, "1.5e-7"}, {56.6929f, "56.6929"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& f : floats) {
    std::string s;
    json::append_f32(s, f.v);
    EXPECT_EQ(s, f.text);
  }
  std::string d;
  json::append_f64(d, 2.5);
  EXPECT_EQ(d, "2.5");
  // The writers append to the string they are given, so it must be emptied between checks.
  d.clear();
  json::append_f64(d, 1000.0);
  EXPECT_EQ(d, "1000.0");

  std::string e;
  json::append_escaped(e, "a\"b\\c\n\t\x01\x1f\x7f\xC3\xA1/");
  EXPECT_EQ(e, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f\xC3\xA1/\"");
}

// The text is already compact, so reading and writing must give it back byte for byte. In the
// indented form empty arrays and objects stay on one line.
TEST(JsonWriter, CompactAndPrettyForms) {
  auto v = json::parse(R"({"a":[1,-2,2.5],"b":{},"c":[],"d":{"e":null}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact(*v), R"({"a":[1,-2,2.5],"b":{},"c":[],"d":{"e":null}})");
  EXPECT_EQ(json::to_pretty(*v),
            "{\n  \"a\": [\n    1,\n    -2,\n    2.5\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": null\n  }\n}");
}

TEST(JsonTypes, DescribesFoundValues) {
  struct Case {
    const char* text;
    const char* found;
  } cases[] = {
      {"null", "null"},       {"true", "boolean `true`"},   {"7", "integer `7`"},  {"-1", "integer `-1`"},
      {"2.5", "floating point `2.5`"}, {"1000.0", "floating point `1000.0`"}, {"\"abc\"", "string \"abc\""},
      {"[]", "sequence"},     {"{}", "map"},
  };
  // The rows must be valid JSON, since the result is dereferenced without a check.
  for (const auto& c : cases) EXPECT_EQ(json::describe_found(*json::parse(c.text)), c.found);
  EXPECT_EQ(json::invalid_type(*json::parse("7"), "a string"), "invalid type: integer `7`, expected a string");
}

// The elements of the root's first "messages" array come one at a time, in
// order, and the rest of the document is built as parse builds it; the
// faults are those of parse, at the same places.
TEST(JsonReader, ArrayElementsHandedOverOneAtATime) {
  std::vector<json::Value> got;
  // The sink takes each element over by moving it, and holds got by reference, so one sink serves
  // all the cases below as long as got is cleared before each.
  const json::ElementSink keep = [&got](json::Value&& v) { got.push_back(std::move(v)); };
  auto r = json::parse_with_array_callback(
      R"({"name":"x","messages":[1,{"a":[2]},"b"],"inner":{"messages":[3]},"messages":[4,5]})", "messages", keep);
  ASSERT_TRUE(r.ok());
  // Fatal, because the elements are read by index next. The count of 3 also shows that neither the
  // nested array nor the repeated one reached the sink.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], json::Value(1));
  EXPECT_EQ(json::to_compact(got[1]), R"({"a":[2]})");
  EXPECT_EQ(got[2], json::Value("b"));
  // The member handed over is left empty, a later one of the same name is
  // dropped; a nested member of the name is built.
  EXPECT_EQ(json::to_compact(r.value()), R"({"name":"x","messages":[],"inner":{"messages":[3]},"messages":[]})");

  // Not at the root, or a root that is no object: built whole.
  for (const char* text : {R"([{"messages":[1]}])", R"({"m":{"messages":[1]}})"}) {
    got.clear();
    auto whole = json::parse_with_array_callback(text, "messages", keep);
    ASSERT_TRUE(whole.ok()) << text;
    EXPECT_TRUE(got.empty()) << text;
    EXPECT_EQ(whole.value(), json::parse(text).value()) << text;
  }
  // The first member of the name is no array: it is kept, a later one dropped.
  got.clear();
  // The first member of the name settles the matter: being no array, it stays as 7, and the array
  // that follows is emptied without being handed over.
  auto first_not_array = json::parse_with_array_callback(R"({"messages":7,"messages":[1]})", "messages", keep);
  ASSERT_TRUE(first_not_array.ok());
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(json::to_compact(first_not_array.value()), R"({"messages":7,"messages":[]})");

  // The object and the messages array already use two levels, so kMaxDepth more brackets go past
  // the limit. None is closed, as the fault must come before the end of the text.
  std::string deep = R"({"messages":[)" + std::string(json::kMaxDepth, '[');
  // Faults inside the array, after it, between name and value, and behind the root. In the row
  // with [x] the fault lies in the dropped second member, which shows that a dropped member is
  // still checked.
  for (std::string text : {std::string(R"({"messages":[1,2)"), std::string(R"({"messages":[1 2]})"),
                           std::string(R"({"messages":[1,]})"), std::string(R"({"messages":[1,)"),
                           std::string("{\"messages\":[\n{\"a\":1,}]}"), std::string(R"({"messages":[1]]})"),
                           std::string(R"({"messages":[1],"messages":[x]})"), std::string(R"({"messages" [1]})"),
                           std::string(R"({"messages":[1]} x)"), deep}) {
    got.clear();
    auto broken = json::parse_with_array_callback(text, "messages", keep);
    ASSERT_FALSE(broken.ok()) << text;
    // The expected text comes from parse itself, so a reworded fault needs no change here.
    EXPECT_EQ(broken.error().message(), json::parse(text).error().message()) << text;
  }

  // Text that is not valid UTF-8 is decoded first, as parse_lossy does.
  got.clear();
  // The invalid byte arrives at the sink as U+FFFD within the string.
  auto lossy = json::parse_lossy_with_array_callback("{\"messages\":[\"a\xff\"]}", "messages", keep);
  ASSERT_TRUE(lossy.ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], json::Value("a\xEF\xBF\xBD"));
}

// A crafted export that puts its bulk in one message, or in another member
// of the root, is refused by each reader before its tree grows past a small
// multiple of its text.
TEST(JsonArrayCallback, CraftedExportsBulkOutsideTheMessagesRefusedWithinASmallMultipleOfItsText) {
  constexpr std::size_t kSize = 20u << 20;
  const auto zero = [](int) { return std::string("0"); };
  // The messages array has a single element, itself an array of all the zeros, so handing over one
  // element at a time saves nothing here.
  const std::string one_element = test::json_of_size(R"({"messages":[[)", kSize, zero, "]]}");
  // Here the messages are empty and the bulk sits in a member that is not handed over, so it would
  // be built in full.
  const std::string other_member = test::json_of_size(R"({"x":[)", kSize, zero, R"(],"messages":[]})");
  // Shaped like a proper Telegram message whose text is a list of a great many empty pieces.
  const std::string long_text = test::json_of_size(
      R"({"messages":[{"id":1,"type":"message","date":"2024-03-01T10:00:00","text":[)", kSize,
      [](int) { return std::string(R"({"type":"plain","text":""})"); }, "]}]}");
  const std::string refusal = "o JSON da exportação contém muito mais valores do que qualquer exportação real";
  // Looks for the sentence anywhere in the error, so a reader may put words of its own around it.
  const auto refused = [&](const std::string& error) { return error.find(refusal) != std::string::npos; };
  using Read = std::function<bool(const std::string&)>;
  // Each entry gives true only if its reader failed for this very reason; another error, or a
  // successful read, gives false. The lambdas hold refused by reference, so it must outlive the
  // table.
  const std::pair<const char*, Read> readers[] = {
      {"telegram",
       [&](const std::string& t) {
         auto r = parse_telegram(t);
         return !r && refused(describe_telegram_error(r.error()));
       }},
      {"meta",
       [&](const std::string& t) {
         // Meta reads several files as one conversation, so the single text is passed as a span of
         // length one.
         auto r = parse_meta(std::span<const std::string>(&t, 1));
         return !r && refused(r.error().text);
       }},
      {"discord",
       [&](const std::string& t) {
         // The probe has to say no to the same text as well.
         auto r = parse_discord(t);
         return !r && refused(r.error().text) && !probe_discord(t);
       }},
  };
  for (const auto& [name, read] : readers)
    for (const std::string* text : {&one_element, &other_member, &long_text}) {
      // Names the reader and the start of the text in a failure, as the whole text would be 20
      // MiB. The first 40 characters are enough to tell the three apart.
      SCOPED_TRACE(std::string(name) + ": " + text->substr(0, 40));
      // The same factor as for an accepted Discord export: refusing may cost no more than reading.
      test::expect_read_within(4, *text, read);
    }
}
