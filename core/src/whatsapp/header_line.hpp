#pragma once
// The recognition of a message's first line: the date prefix of the two
// line styles ("[date] rest" and "date - rest") read by hand in its common
// shapes, and the two regular expressions that read every other line.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/datetime.hpp"
#include "dates.hpp"
#include "platform/check.hpp"

namespace lav::whatsapp {

// ---------------------------------------------------------------------------
// Line patterns

// One compiled line pattern with the numbers of its groups `dt` and `rest`.
class LinePattern {
 public:
  explicit LinePattern(std::string_view pattern);
  ~LinePattern() { pcre2_code_free(code_); }
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  const pcre2_code* code() const noexcept { return code_; }
  int dt() const noexcept { return dt_; }
  int rest() const noexcept { return rest_; }

 private:
  pcre2_code* code_ = nullptr;
  int dt_ = 0;
  int rest_ = 0;
};

// Compiled once per process; the compiled code is only read by matching,
// which is safe from several threads at once.
const LinePattern& bracketed_pattern();
const LinePattern& dash_pattern();

// Per-call match state of one pattern.
class Matcher {
 public:
  explicit Matcher(const LinePattern& p) : p_(p), md_(pcre2_match_data_create_from_pattern(p.code(), nullptr)) {
    LAV_CHECK(md_, "out of memory for WhatsApp match data");
  }
  ~Matcher() { pcre2_match_data_free(md_); }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Matches the whole line, which must be valid UTF-8.
  bool match(std::string_view line, std::string_view& dt, std::string_view& rest) {
    const int rc = pcre2_match(p_.code(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                               PCRE2_NO_UTF_CHECK, md_, nullptr);
    if (rc < 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
    dt = group(line, ov, p_.dt());
    rest = group(line, ov, p_.rest());
    return true;
  }

 private:
  static std::string_view group(std::string_view s, const PCRE2_SIZE* ov, int n) {
    const PCRE2_SIZE b = ov[2 * n], e = ov[2 * n + 1];
    if (b == PCRE2_UNSET) return {};
    return s.substr(b, e - b);
  }
  const LinePattern& p_;
  pcre2_match_data* md_;
};

// ---------------------------------------------------------------------------
// The date prefix read by hand

// The fields of a date prefix in the order written, before the day and the
// month are put in the file's order.
struct PrefixFields {
  int first = 0, second = 0, year = 0, hour = 0, minute = 0, seconds = 0;
};

inline bool is_digit_at(const char* p) noexcept { return static_cast<unsigned char>(*p - '0') < 10; }

// One or two ASCII digits and then `sep`, at p.
inline bool field_then(const char*& p, const char* e, char sep, int& v) noexcept {
  if (e - p >= 3 && is_digit_at(p) && is_digit_at(p + 1) && p[2] == sep) {
    v = (p[0] - '0') * 10 + (p[1] - '0');
    p += 3;
    return true;
  }
  if (e - p >= 2 && is_digit_at(p) && p[1] == sep) {
    v = p[0] - '0';
    p += 2;
    return true;
  }
  return false;
}

// Exactly two ASCII digits at p, not followed by a third.
inline bool two_digits(const char*& p, const char* e, int& v) noexcept {
  if (e - p < 2 || !is_digit_at(p) || !is_digit_at(p + 1) || (e - p > 2 && is_digit_at(p + 2))) return false;
  v = (p[0] - '0') * 10 + (p[1] - '0');
  p += 2;
  return true;
}

// Reads the date and time at s[i] in the one spelling that the common line
// shapes share: "D/M/Y[,] H:MM[:SS]" with one ASCII blank between date and
// time, the year of two to four digits, and a clock of 24 hours, or of 12
// with one blank or U+202F (when `narrow_blank`) and "AM"/"PM" after a
// comma. Anything else is left to the format table: the answer is false,
// never a different reading. On success `i` is past the text read, which
// the format table reads to the same fields.
inline bool read_quick_date(std::string_view s, std::size_t& at, bool narrow_blank, PrefixFields& f) noexcept {
  const char* p = s.data() + at;
  const char* const e = s.data() + s.size();
  if (!field_then(p, e, '/', f.first) || !field_then(p, e, '/', f.second)) return false;
  // Two to four digits of year; a fifth is no year of the dash pattern.
  int year_digits = 0;
  f.year = 0;
  while (year_digits < 4 && p < e && is_digit_at(p)) f.year = f.year * 10 + (*p++ - '0'), ++year_digits;
  if (year_digits < 2) return false;
  const bool comma = p < e && *p == ',';
  if (comma) ++p;
  if (p == e || *p++ != ' ') return false;
  if (!field_then(p, e, ':', f.hour) || !two_digits(p, e, f.minute)) return false;
  f.seconds = 0;
  if (p < e && *p == ':') {
    ++p;
    if (!two_digits(p, e, f.seconds)) return false;
  }
  std::ptrdiff_t blank = 0;
  if (p < e && *p == ' ')
    blank = 1;
  else if (narrow_blank && e - p >= 3 && p[0] == '\xE2' && p[1] == '\x80' && p[2] == '\xAF')
    blank = 3;
  if (blank && e - p > blank + 1 && (p[blank] == 'A' || p[blank] == 'P') && p[blank + 1] == 'M') {
    // The 12-hour formats all have the comma and an hour from 1 to 12.
    if (!comma || f.hour < 1 || f.hour > 12) return false;
    f.hour = f.hour % 12 + (p[blank] == 'P' ? 12 : 0);
    p += blank + 2;
  }
  if (year_digits == 2) f.year = f.year < 70 ? 2000 + f.year : 1900 + f.year;
  at = static_cast<std::size_t>(p - s.data());
  return true;
}

// The last day read by hand and its midnight (nullopt when no such day):
// a chat runs in date order, so most lines repeat the day of the line before.
struct LastDay {
  int year = 0, month = 0, day = 0;  // no day: month 0 never exists
  std::optional<LocalDateTime> midnight;
};

// What a date prefix read by hand gives: the same as parse_datetime_with on
// the same text, its shape included.
inline std::optional<LocalDateTime> quick_date_value(const PrefixFields& f, DayOrder order, DateShape& shape,
                                                     LastDay& last) noexcept {
  shape = DateShape{true, f.first, f.second};
  int day = f.first, month = f.second;
  if (order == DayOrder::MonthFirst) std::swap(day, month);
  if (f.year != last.year || month != last.month || day != last.day)
    last = LastDay{f.year, month, day,
                   LocalDateTime::from_parts(f.year, static_cast<unsigned>(month), static_cast<unsigned>(day))};
  // The clock checked as LocalDateTime::from_parts checks it.
  if (!last.midnight || f.hour > 23 || f.minute > 59 || f.seconds > 59) return std::nullopt;
  LocalDateTime t = *last.midnight;
  t.nanos = ((static_cast<std::int64_t>(f.hour) * 60 + f.minute) * 60 + f.seconds) * kNanosPerSecond;
  return t;
}

// A line of the bracketed style, matched by hand: the pattern's `dt` is all
// up to the first "]" (at least one character), and `rest` begins after it.
// White space at the start of `rest` is trimmed by every use of it, so it is
// left in.
inline bool match_bracketed(std::string_view line, std::string_view& dt, std::string_view& rest) noexcept {
  if (line.size() < 3 || line[0] != '[') return false;
  const void* p = std::memchr(line.data() + 1, ']', line.size() - 1);
  if (!p) return false;
  const auto close = static_cast<std::size_t>(static_cast<const char*>(p) - line.data());
  if (close == 1) return false;
  dt = line.substr(1, close - 1);
  rest = line.substr(close + 1);
  return true;
}

// A line of the dash style in its common shape, "D/M/Y[,] H:MM[:SS][ AM] - ",
// read by hand; false leaves the line to the pattern.
inline bool quick_dash(std::string_view line, PrefixFields& f, std::string_view& rest) noexcept {
  std::size_t i = 0;
  if (!read_quick_date(line, i, false, f)) return false;
  if (line.size() - i < 3 || line[i] != ' ' || line[i + 1] != '-' || line[i + 2] != ' ') return false;
  rest = line.substr(i + 3);
  return true;
}

// The bracketed date read by hand when it has the common shape and nothing
// after it.
inline bool quick_bracketed_date(std::string_view dt, PrefixFields& f) noexcept {
  std::size_t i = 0;
  return read_quick_date(dt, i, true, f) && i == dt.size();
}

// Position of the first ": " in s, or npos.
inline std::size_t find_colon_blank(std::string_view s) noexcept {
  std::size_t from = 0;
  while (from + 1 < s.size()) {
    const void* p = std::memchr(s.data() + from, ':', s.size() - 1 - from);
    if (!p) break;
    const auto i = static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
    if (s[i + 1] == ' ') return i;
    from = i + 1;
  }
  return std::string_view::npos;
}

}  // namespace lav::whatsapp
