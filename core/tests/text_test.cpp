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
