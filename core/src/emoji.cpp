/*
 * Rewrites text so that emoji become bracketed lists of their code points, while other characters
 * keep their original bytes. The outer loop decodes one code point at a time; on an emoji it opens
 * a bracket, and an inner loop pulls in what belongs to the same picture before closing it. peek
 * lets that inner loop look ahead without committing, so a code point it does not want goes back
 * to the outer loop.
 */
#include "core/emoji.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "core/text.hpp"

namespace lav {

namespace {

constexpr bool is_regional_indicator(char32_t c) noexcept { return c >= 0x1F1E6 && c <= 0x1F1FF; }

constexpr bool is_emoji(char32_t c) noexcept {
  return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F700 && c <= 0x1F7FF) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x1FA00 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
         (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2190 && c <= 0x21FF) || is_regional_indicator(c);
}

// The emoji variation selector, the enclosing keycap and the five skin tones. They extend an emoji
// that is already open; a variation selector after a plain letter is copied as text.
constexpr bool is_modifier(char32_t c) noexcept {
  return c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF);
}

constexpr char32_t kZwj = 0x200D;

// The code point at i without moving i (0 at the end).
char32_t peek(std::string_view s, std::size_t i, std::size_t& next) noexcept {
  next = i;
  if (i >= s.size()) return 0;
  return next_code_point(s, next);
}

}  // namespace

std::string describe_emojis(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (!is_emoji(c)) {
      out.append(text.substr(start, i - start));
      continue;
    }
    out.append("[Emoji: Unicode ");
    fmt::format_to(std::back_inserter(out), "U+{:04X}", static_cast<std::uint32_t>(c));
    std::size_t after = 0;
    if (is_regional_indicator(c)) {
      const char32_t d = peek(text, i, after);
      // Two regional indicators form one flag, so at most one partner is taken here. Of three in a
      // row, the third opens a bracket of its own.
      if (i < text.size() && is_regional_indicator(d)) {
        fmt::format_to(std::back_inserter(out), " U+{:04X}", static_cast<std::uint32_t>(d));
        i = after;
      }
    }
    while (i < text.size()) {
      const char32_t d = peek(text, i, after);
      if (is_modifier(d)) {
        fmt::format_to(std::back_inserter(out), " U+{:04X}", static_cast<std::uint32_t>(d));
        i = after;
        continue;
      }
      // A joiner counts only when an emoji follows: U+1F468 U+200D U+1F469 gives one bracket with
      // all three codes. Otherwise i stays on the joiner, and the outer loop copies it as text.
      if (d == kZwj && after < text.size()) {
        std::size_t after2 = 0;
        const char32_t e = peek(text, after, after2);
        if (is_emoji(e)) {
          fmt::format_to(std::back_inserter(out), " U+{:04X} U+{:04X}", static_cast<std::uint32_t>(d),
                         static_cast<std::uint32_t>(e));
          i = after2;
          continue;
        }
      }
      break;
    }
    out.push_back(']');
  }
  return out;
}

}  // namespace lav
