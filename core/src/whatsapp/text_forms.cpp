// Direction marks and blanks of the WhatsApp chat text.
#include "text_forms.hpp"

#include <cstring>

#include "core/whatsapp.hpp"

namespace lav {

namespace whatsapp {

// A jump with memchr to each 0xE2 byte, the first byte of all the marks. Other characters begin
// with it too (the euro sign is E2 82 AC), so a hit that is no mark moves the search on by one
// byte. A `from` at or past the end gives npos.
std::size_t find_direction_mark(std::string_view s, std::size_t from) noexcept {
  while (from < s.size()) {
    const void* p = std::memchr(s.data() + from, '\xE2', s.size() - from);
    if (!p) return std::string_view::npos;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
    if (direction_mark_at(s, i)) return i;
    from = i + 1;
  }
  return std::string_view::npos;
}

// With no mark the result is `s` itself and `buf` is left as it was; otherwise it is a view of
// `buf`, good only until `buf` changes. Callers tell the two apart by the data pointer.
std::string_view without_direction_marks(std::string_view s, std::string& buf) {
  std::size_t i = find_direction_mark(s);
  if (i == std::string_view::npos) return s;
  buf.assign(s.substr(0, i));
  while (i < s.size()) {
    const std::size_t n = direction_mark_at(s, i);
    if (n) {
      i += n;
      continue;
    }
    // Copies the whole run up to the next mark in one append.
    const std::size_t next = find_direction_mark(s, i);
    const std::size_t stop = next == std::string_view::npos ? s.size() : next;
    buf.append(s.substr(i, stop - i));
    i = stop;
  }
  return buf;
}

std::string_view normalise_blanks(std::string_view text, std::string& buf) {
  buf.clear();
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      buf.push_back(c);
      ++i;
    } else if (const std::size_t n = direction_mark_at(text, i)) {
      i += n;
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && text[i + 2] == '\xAF') {
      buf.push_back(' ');
      i += 3;
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      buf.push_back(' ');
      i += 2;
    } else {
      buf.push_back(c);
      ++i;
    }
  }
  // Two blanks in a row become one, over non-overlapping pairs.
  if (buf.find("  ") != std::string::npos) {
    std::size_t w = 0;
    // Done in place, since `w` never passes `r`. A pair is not looked at again: three blanks
    // become two, and four also become two.
    for (std::size_t r = 0; r < buf.size();) {
      if (buf[r] == ' ' && r + 1 < buf.size() && buf[r + 1] == ' ') {
        buf[w++] = ' ';
        r += 2;
      } else {
        buf[w++] = buf[r++];
      }
    }
    buf.resize(w);
  }

  return buf;
}

}  // namespace whatsapp

std::string strip_direction_marks(std::string_view text) {
  std::string buf;
  const std::string_view out = whatsapp::without_direction_marks(text, buf);
  // The same data pointer means nothing was removed, and `buf` was never filled.
  if (out.data() == text.data()) return std::string(text);
  return buf;
}

}  // namespace lav
