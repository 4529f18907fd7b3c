#include <gtest/gtest.h>

#include "core/emoji.hpp"

using namespace lav;

TEST(DescribeEmojis, Sequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Bom dia, cl\u00e1usula 3\u00aa", "Bom dia, cl\u00e1usula 3\u00aa"},
      {"Bom dia \U0001F600", "Bom dia [Emoji: Unicode U+1F600]"},
      {"\u2764\uFE0F", "[Emoji: Unicode U+2764 U+FE0F]"},
      {"\U0001F44D\U0001F3FD", "[Emoji: Unicode U+1F44D U+1F3FD]"},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467",
       "[Emoji: Unicode U+1F468 U+200D U+1F469 U+200D U+1F467]"},
      {"\U0001F1E7\U0001F1F7", "[Emoji: Unicode U+1F1E7 U+1F1F7]"},
      {"\U0001F1E7\U0001F1F7\U0001F1E6", "[Emoji: Unicode U+1F1E7 U+1F1F7][Emoji: Unicode U+1F1E6]"},
      {"\U0001F600\U0001F600", "[Emoji: Unicode U+1F600][Emoji: Unicode U+1F600]"},
      // A keycap's digit starts no sequence, so its marks stay as they are.
      {"1\uFE0F\u20E3", "1\uFE0F\u20E3"},
      {"\u00a9 \u2122", "\u00a9 \u2122"},
      {"\u2192", "[Emoji: Unicode U+2192]"},
      {"\u2605!", "[Emoji: Unicode U+2605]!"},
      {"\u2B50", "[Emoji: Unicode U+2B50]"},
      {"\U0001FAE0", "[Emoji: Unicode U+1FAE0]"},
      {"\U0001F680x", "[Emoji: Unicode U+1F680]x"},
      // A joiner not followed by an emoji ends the sequence and is copied.
      {"\U0001F600\u200Da", "[Emoji: Unicode U+1F600]\u200Da"},
      {"\U0001F600\u200D", "[Emoji: Unicode U+1F600]\u200D"},
      {"a\u200D\U0001F600", "a\u200D[Emoji: Unicode U+1F600]"},
      {"\U0001F3F3\uFE0F\u200D\U0001F308", "[Emoji: Unicode U+1F3F3 U+FE0F U+200D U+1F308]"},
      // Neighbours of the ranges are no emoji.
      {"\u218F\u2800\U0001F2FF\U0001F650\U0001F8FF\U0001FB00", "\u218F\u2800\U0001F2FF\U0001F650\U0001F8FF\U0001FB00"},
      // A skin tone lies in the emoji ranges itself; a lone U+FE0F is copied.
      {"\U0001F3FB", "[Emoji: Unicode U+1F3FB]"},
      {"\uFE0F", "\uFE0F"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_emojis(c.in), c.out) << c.in;
}
