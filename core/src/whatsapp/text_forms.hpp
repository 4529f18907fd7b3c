#pragma once
// The forms of text every part of the WhatsApp reader meets: the invisible
// direction marks, the special blanks and the quick trims.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace lav::whatsapp {

// Length of the direction mark that starts at s[i], or 0.
inline std::size_t direction_mark_at(std::string_view s, std::size_t i) noexcept {
  if (i + 2 >= s.size() || s[i] != '\xE2') return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;  // U+200E/F, U+202A-E
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;                                   // U+2066-9
  return 0;
}

// Position of the first direction mark, or npos.
std::size_t find_direction_mark(std::string_view s, std::size_t from = 0) noexcept;

// The text without direction marks, in `buf` when there were any.
std::string_view without_direction_marks(std::string_view s, std::string& buf);

// The text with direction marks removed, U+202F and U+00A0 as blanks and
// every pair of blanks as one, in `buf`.
std::string_view normalise_blanks(std::string_view text, std::string& buf);

// Trims Unicode white space; a text whose ends are ASCII and no white space
// (the common case) is answered without decoding.
inline bool ascii_solid(char c) noexcept {
  return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
}
inline std::string_view quick_trim(std::string_view s) noexcept {
  // The blank after "]" or ": " is passed over without decoding.
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.empty()) return s;
  if (!ascii_solid(s.front())) s = trim_start(s);
  if (!s.empty() && !ascii_solid(s.back())) s = trim_end(s);
  return s;
}
inline std::string_view quick_trim_end(std::string_view s) noexcept {
  if (!s.empty() && ascii_solid(s.back())) return s;
  return trim_end(s);
}

}  // namespace lav::whatsapp
