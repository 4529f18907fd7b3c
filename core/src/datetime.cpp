/*
 * Converts between calendar fields, Unix seconds and written text by way of LocalDateTime, which
 * holds a day number from 1970-01-01 and the nanoseconds within that day. from_parts is the
 * checked way in: parse_timestamp and local_from_unix both end there, so an impossible day or hour
 * comes back as nullopt. utc_to_local goes back to Unix seconds and lets local_from_unix apply the
 * machine's zone. Parsing accepts what the format functions write, including signed years outside
 * 0 to 9999.
 */
#include "core/datetime.hpp"

#include <ctime>

namespace lav {

namespace chr = std::chrono;

// These are the limits of std::chrono::year, so the test has to come before a year is built from
// the number.
bool year_in_range(std::int64_t year) noexcept { return year >= -32767 && year <= 32767; }

std::optional<LocalDateTime> LocalDateTime::from_parts(int year, unsigned month, unsigned day, unsigned hour,
                                                       unsigned minute, unsigned second,
                                                       std::uint32_t nanosecond) noexcept {
  // Second 60 is refused too, so a leap second has no representation.
  if (!year_in_range(year) || hour > 23 || minute > 59 || second > 59 || nanosecond >= kNanosPerSecond)
    return std::nullopt;
  Date d{chr::year{year}, chr::month{month}, chr::day{day}};
  // Catches days the month does not have, such as 30 February.
  if (!d.ok()) return std::nullopt;
  LocalDateTime t = from_date(d);
  // The cast makes the whole product 64-bit; a day's nanoseconds do not fit in 32 bits. 01:02:03
  // gives 3723 seconds before scaling.
  t.nanos = ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * kNanosPerSecond + nanosecond;
  return t;
}

// Does not check the date: the caller must pass one that exists.
LocalDateTime LocalDateTime::from_date(Date d) noexcept {
  LocalDateTime t;
  t.days = static_cast<std::int32_t>(chr::sys_days{d}.time_since_epoch().count());
  return t;
}

Date LocalDateTime::date() const noexcept { return Date{chr::sys_days{chr::days{days}}}; }

namespace {

// C++ division cuts toward zero, which would put times just before 1970 on the wrong day: -1 /
// 86400 is 0, and the correction makes it -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days from 1970-01-01 for the range checks of the year bounds.
constexpr std::int64_t kMinDays = chr::sys_days{chr::year{-32767} / 1 / 1}.time_since_epoch().count();
constexpr std::int64_t kMaxDays = chr::sys_days{chr::year{32767} / 12 / 31}.time_since_epoch().count();

}  // namespace

std::optional<LocalDateTime> utc_from_unix(std::int64_t seconds, std::uint32_t nanosecond) noexcept {
  if (nanosecond >= kNanosPerSecond) return std::nullopt;
  std::int64_t days = floor_div(seconds, 86400);
  // Checked before the cast below, which could not hold every 64-bit day count.
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  LocalDateTime t;
  t.days = static_cast<std::int32_t>(days);
  // Floor division leaves a remainder from 0 to 86399 for negative input as well: second -1 is day
  // -1 with 86399 left, which is 23:59:59 on 1969-12-31.
  t.nanos = (seconds - days * 86400) * kNanosPerSecond + nanosecond;
  return t;
}

std::optional<LocalDateTime> local_from_unix(std::int64_t seconds, std::uint32_t nanosecond) noexcept {
  // Called only for its range checks; the UTC value itself is dropped.
  if (!utc_from_unix(seconds, nanosecond)) return std::nullopt;
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r fills the caller's struct, not a shared buffer, so threads do not overwrite each
  // other's result.
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  return LocalDateTime::from_parts(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                   static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                                   static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec), nanosecond);
}

// Unix seconds carry no fraction, so the nanoseconds travel beside them and are put back
// unchanged.
std::optional<LocalDateTime> utc_to_local(const LocalDateTime& utc) noexcept {
  std::int64_t secs = static_cast<std::int64_t>(utc.days) * 86400 + utc.nanos / kNanosPerSecond;
  return local_from_unix(secs, utc.nanosecond());
}

namespace {

// The digits come out lowest first, so they are buffered and written backwards after the padding.
// The width is a minimum and cuts nothing; the loop runs at least once, so 0 still gives a digit.
// The buffer has room for the 20 digits of the largest 64-bit value.
void append_digits(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (int k = n; k < width; ++k) out.push_back('0');
  while (n) out.push_back(buf[--n]);
}

void append_date(std::string& out, Date d) {
  append_year(out, static_cast<int>(d.year()));
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(d.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(d.day()), 2);
}

}  // namespace

// Years beyond four digits need the sign because read_year takes an unsigned year only with
// exactly four digits: 12024 gives "+12024" and -5 gives "-0005".
void append_year(std::string& out, int year) {
  if (year < 0) {
    out.push_back('-');
    append_digits(out, static_cast<std::uint64_t>(-static_cast<std::int64_t>(year)), 4);
  } else if (year > 9999) {
    out.push_back('+');
    append_digits(out, static_cast<std::uint64_t>(year), 4);
  } else {
    append_digits(out, static_cast<std::uint64_t>(year), 4);
  }
}

std::string format_date(Date d) {
  std::string out;
  append_date(out, d);
  return out;
}

std::string format_timestamp(const LocalDateTime& t) {
  std::string out;
  out.reserve(32);
  append_date(out, t.date());
  out.push_back('T');
  append_digits(out, t.hour(), 2);
  out.push_back(':');
  append_digits(out, t.minute(), 2);
  out.push_back(':');
  append_digits(out, t.second(), 2);
  std::uint32_t ns = t.nanosecond();
  if (ns) {
    out.push_back('.');
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500000000 ns gives ".500" and
    // 1250000 ns gives ".001250".
    if (ns % 1'000'000 == 0)
      append_digits(out, ns / 1'000'000, 3);
    else if (ns % 1'000 == 0)
      append_digits(out, ns / 1'000, 6);
    else
      append_digits(out, ns, 9);
  }
  return out;
}

namespace {

// Reads exactly `width` ASCII digits at s[i].
bool fixed_digits(std::string_view s, std::size_t& i, int width, unsigned& v) noexcept {
  if (i + static_cast<std::size_t>(width) > s.size()) return false;
  v = 0;
  for (int k = 0; k < width; ++k) {
    char c = s[i + static_cast<std::size_t>(k)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // The position moves only on success.
  i += static_cast<std::size_t>(width);
  return true;
}

// The written year: four digits, or a sign followed by four or more digits.
bool read_year(std::string_view s, std::size_t& i, int& year) noexcept {
  bool neg = false, sign = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    sign = true;
    ++i;
  }
  std::size_t start = i;
  std::int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    // Stopping here keeps a long run of digits from overflowing; such a year is out of range
    // anyway.
    if (v > 1'000'000) return false;
    ++i;
  }
  std::size_t n = i - start;
  if (sign ? n < 4 : n != 4) return false;
  if (neg) v = -v;
  if (!year_in_range(v)) return false;
  year = static_cast<int>(v);
  return true;
}

// Leaves the position just after the day, so parse_timestamp can read on while parse_date demands
// the end of the text. The output date is meaningful only when the answer is true.
bool read_date(std::string_view s, std::size_t& i, Date& out) noexcept {
  int y;
  unsigned m, d;
  if (!read_year(s, i, y)) return false;
  if (i >= s.size() || s[i++] != '-') return false;
  if (!fixed_digits(s, i, 2, m)) return false;
  if (i >= s.size() || s[i++] != '-') return false;
  if (!fixed_digits(s, i, 2, d)) return false;
  out = Date{chr::year{y}, chr::month{m}, chr::day{d}};
  return out.ok();
}

}  // namespace

std::optional<Date> parse_date(std::string_view s) noexcept {
  std::size_t i = 0;
  Date d;
  if (!read_date(s, i, d) || i != s.size()) return std::nullopt;
  return d;
}

std::optional<LocalDateTime> parse_timestamp(std::string_view s) noexcept {
  std::size_t i = 0;
  Date d;
  if (!read_date(s, i, d)) return std::nullopt;
  if (i >= s.size() || s[i++] != 'T') return std::nullopt;
  unsigned h, mi, se;
  if (!fixed_digits(s, i, 2, h) || i >= s.size() || s[i++] != ':') return std::nullopt;
  if (!fixed_digits(s, i, 2, mi) || i >= s.size() || s[i++] != ':') return std::nullopt;
  if (!fixed_digits(s, i, 2, se)) return std::nullopt;
  std::uint32_t ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // The first digit is worth 100000000 ns and each later one a tenth of that, so ".25" gives
    // 250000000. After nine digits the scale is 0, and further digits are accepted but add
    // nothing.
    std::uint32_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ns += static_cast<std::uint32_t>(s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  // Anything left over is refused, a zone mark such as "Z" included.
  if (i != s.size()) return std::nullopt;
  return LocalDateTime::from_parts(static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                                   static_cast<unsigned>(d.day()), h, mi, se, ns);
}

}  // namespace lav
