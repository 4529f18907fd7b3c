#pragma once
// Text utilities shared by every reader: lossy UTF-8 decoding, Unicode
// White_Space trimming, ASCII case folding and byte-order comparison.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lav {

// Decodes bytes as UTF-8: a leading byte-order mark is dropped (unless
// `drop_bom` is false) and every maximal invalid subpart becomes one U+FFFD.
// Well-formed text is checked once, vectorised, and copied as it is (the
// overload for a string it may take over keeps that string's buffer).
std::string decode_utf8_lossy(std::string_view bytes, bool drop_bom = true);
std::string decode_utf8_lossy(std::string&& bytes, bool drop_bom = true);

// Where bytes stop being well-formed UTF-8 (no overlongs, surrogates or code
// points past U+10FFFF): the index of the first bad byte and the length of
// the maximal invalid subpart there; `cut` when the text ends inside an
// otherwise valid sequence (the subpart then runs to the end). ASCII is
// checked sixteen bytes at a time.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t length = 0;
  bool cut = false;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept;

// True when the bytes are well-formed UTF-8; checked with the processor's
// vector instructions, many bytes at a time.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Reads the code point that starts at i in well-formed UTF-8 and advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;
// Reads the code point that ends at i (exclusive) and moves i to its start.
char32_t prev_code_point(std::string_view s, std::size_t& i) noexcept;

void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space: U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A,
// 2028, 2029, 202F, 205F, 3000.
bool is_white_space(char32_t cp) noexcept;

std::string_view trim(std::string_view s) noexcept;
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
bool is_blank(std::string_view s) noexcept;  // empty or white space only

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string ascii_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b) noexcept;       // ASCII case-insensitive
bool istarts_with(std::string_view s, std::string_view prefix) noexcept;
bool iends_with(std::string_view s, std::string_view suffix) noexcept;
bool icontains(std::string_view s, std::string_view needle) noexcept;

// Comparison by unsigned byte values, the order of every sorted name list.
inline bool byte_less(std::string_view a, std::string_view b) noexcept { return a.compare(b) < 0; }

}  // namespace lav
