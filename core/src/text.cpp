#include "core/text.hpp"

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace lav {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the
// length of the maximal invalid subpart (at least 1) and `cut` telling that
// the text ends inside an otherwise valid sequence.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad, bool& cut) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    cut = false;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      cut = true;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  if (k == need + 1) return need + 1;
  bad = k;
  cut = false;
  return 0;
}

// Index of the first byte at or after i that is not ASCII, or s.size();
// sixteen bytes at a time where it can, then eight, the first high bit of a
// word found by counting its trailing zeros (the short ASCII runs between
// accented letters are not walked byte by byte).
std::size_t skip_ascii(std::string_view s, std::size_t i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (std::uint64_t a, b; i + 16 <= n; i += 16) {
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    if ((a | b) & kHigh) break;
  }
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint64_t a; i + 8 <= n; i += 8) {
      std::memcpy(&a, p + i, 8);
      if (const std::uint64_t high = a & kHigh) return i + static_cast<std::size_t>(std::countr_zero(high) / 8);
    }
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  while ((i = skip_ascii(bytes, i)) < bytes.size()) {
    // The common two-byte letters (U+0080 to U+07FF) without the general case.
    if (p[i] >= 0xC2 && p[i] <= 0xDF && i + 1 < bytes.size() && (p[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    // Three-byte sequences whose second byte may be any continuation byte
    // (all leads but E0 and ED): punctuation, marks, most symbols.
    if (p[i] >= 0xE1 && p[i] <= 0xEF && p[i] != 0xED && i + 2 < bytes.size() && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    std::size_t bad = 0;
    bool cut = false;
    const std::size_t n = utf8_sequence(bytes, i, bad, cut);
    if (!n) return Utf8Fault{i, bad, cut};
    i += n;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Vectorised, with the processor's widest instructions chosen at run time.
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lossy decoding of bytes known to hold a fault.
std::string replace_faults(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each maximal invalid subpart (a cut sequence at the end included)
  // becomes one replacement character.
  while (auto fault = find_utf8_fault(bytes)) {
    out.append(bytes.substr(0, fault->valid_up_to));
    out.append(kReplacement);
    bytes.remove_prefix(fault->valid_up_to + fault->length);
  }
  out.append(bytes);
  return out;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes, bool drop_bom) {
  if (drop_bom && bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return replace_faults(bytes);
}

std::string decode_utf8_lossy(std::string&& bytes, bool drop_bom) {
  const std::size_t skip = drop_bom && bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  const std::string_view rest = std::string_view(bytes).substr(skip);
  if (!is_valid_utf8(rest)) return replace_faults(rest);
  // Well-formed text keeps its own buffer.
  bytes.erase(0, skip);
  return std::move(bytes);
}

// Needs `i < s.size()` and moves `i` past the character. A sequence cut off by the end of the text
// stops early without reading beyond it.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // following bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  char32_t cp = b0 & (0x3F >> n);
  ++i;
  for (int k = 0; k < n && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Needs `i > 0`. Steps back over continuation bytes (10xxxxxx) to the lead byte, decodes from
// there and leaves `i` at the character's start.
char32_t prev_code_point(std::string_view s, std::size_t& i) noexcept {
  std::size_t j = i;
  do {
    --j;
  } while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80);
  std::size_t k = j;
  char32_t cp = next_code_point(s, k);
  i = j;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) noexcept {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  // Settles the rest of ASCII and a little beyond with one comparison, before the longer list.
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    // Decoding moves the copy `j`, so `i` still stands before the first character that is not
    // white space when the loop breaks.
    std::size_t j = i;
    if (!is_white_space(next_code_point(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
  std::size_t i = s.size();
  while (i > 0) {
    std::size_t j = i;
    if (!is_white_space(prev_code_point(s, j))) break;
    i = j;
  }
  return s.substr(0, i);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) noexcept { return trim_start(s).empty(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  // Folding ASCII letters does not change the length, so different sizes cannot match. Letters
  // outside ASCII must be equal byte for byte: "É" and "é" differ.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool iends_with(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool icontains(std::string_view s, std::string_view needle) noexcept {
  if (needle.empty()) return true;
  // Written as a sum because `s.size() - needle.size()` would wrap around for a needle longer than
  // the text.
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (iequals(s.substr(i, needle.size()), needle)) return true;
  return false;
}

}  // namespace lav
