#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace lav;

TEST(Utf8Lossy, ReplacesMaximalSubpartsAndDropsBom) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xEF\xBB\xBFol\xC3\xA1", "ol\xC3\xA1"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xE2\x82", "\xEF\xBF\xBD"},
      // Surrogates encoded in UTF-8 are three invalid subparts.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Overlong: C0 is never valid, each byte replaced.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A BOM after the start stays.
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(c.out));
  }
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

TEST(Utf8Fault, FindsTheFirstBadSubpartPastAsciiRuns) {
  const std::string ascii(37, 'a');  // longer than one fast-path block, not a multiple of it
  struct Case {
    std::string in;
    std::size_t at, length;
    bool cut;
  } cases[] = {
      {ascii + "\xFF", 37, 1, false},
      {ascii + "\xC3\xA1" + ascii + "\xE2\x82", 76, 2, true},
      {"\xED\xA0\x80", 0, 1, false},
      {"\xF0\x9F\x98" + ascii, 0, 3, false},
      {ascii + ascii + "\xF4\x8F\xBF", 74, 3, true},
      {"\x80", 0, 1, false},
  };
  for (const auto& c : cases) {
    auto f = find_utf8_fault(c.in);
    ASSERT_TRUE(f) << c.in;
    EXPECT_EQ(f->valid_up_to, c.at) << c.in;
    EXPECT_EQ(f->length, c.length) << c.in;
    EXPECT_EQ(f->cut, c.cut) << c.in;
  }
  EXPECT_FALSE(find_utf8_fault(ascii + "\xF0\x9F\x98\x80" + ascii + "\xF4\x8F\xBF\xBF"));
}

// The vectorised check and the fault finder of the lossy decoder must agree
// on every sequence, wherever it falls within the check's blocks: a text
// let through as well-formed is read without any further check.
TEST(Utf8Check, AgreesWithTheFaultFinderAtEveryOffset) {
  const std::string sequences[] = {
      "\xC3\xA1", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF",     // well-formed
      "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",                         // overlong
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",      // surrogates, too high
      "\x80", "\xBF\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xA1\xA1",              // stray and cut
  };
  for (const std::string& seq : sequences)
    for (const std::size_t at : {0u, 1u, 15u, 31u, 62u, 63u, 64u, 65u, 127u}) {
      for (const std::size_t after : {0u, 3u, 70u}) {
        const std::string text = std::string(at, 'a') + seq + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), !find_utf8_fault(text)) << at << " " << after;
      }
    }
  // Well-formed text keeps its buffer; a byte-order mark at its start goes.
  std::string text = "\xEF\xBB\xBF" + std::string(200, 'x') + "\xC3\xA1";
  const char* buffer = text.data();
  const std::string kept = decode_utf8_lossy(std::move(text));
  EXPECT_EQ(kept, std::string(200, 'x') + "\xC3\xA1");
  EXPECT_EQ(kept.data(), buffer);
  EXPECT_EQ(decode_utf8_lossy(std::string("a\xFF")), "a\xEF\xBF\xBD");
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\t \xC2\xA0" "a b\xE2\x80\xAF\xE3\x80\x80\n"), "a b");
  EXPECT_EQ(trim("\xC2\x85x\xE1\x9A\x80"), "x");
  // Zero-width space and direction marks are not white space.
  EXPECT_EQ(trim("\xE2\x80\x8Bx\xE2\x80\x8E"), "\xE2\x80\x8Bx\xE2\x80\x8E");
  EXPECT_TRUE(is_blank(" \xE2\x80\x8A\xE2\x80\xA8"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));
}

TEST(AsciiCase, FoldsOnlyAscii) {
  EXPECT_TRUE(iequals("_CHAT.TXT", "_chat.txt"));
  EXPECT_FALSE(iequals("\xC3\x81", "\xC3\xA1"));
  EXPECT_TRUE(iends_with("Foto.JPG", ".jpg"));
  EXPECT_TRUE(istarts_with("WhatsApp Chat with Ana.txt", "whatsapp chat with"));
  EXPECT_TRUE(byte_less("B.opus", "a.opus"));
  EXPECT_TRUE(byte_less("IMG-1.jpg", "IMG-1.jpg.opus"));
  EXPECT_TRUE(byte_less("z", "\xC3\xA1"));
}
