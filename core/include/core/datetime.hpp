#pragma once
// Local dates and times without zone, to the nanosecond, on the C++20
// calendar types. Years run from -32767 to 32767 (std::chrono::year).
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lav {

using Date = std::chrono::year_month_day;

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

struct LocalDateTime {
  std::int32_t days = 0;   // days since 1970-01-01
  std::int64_t nanos = 0;  // nanoseconds since midnight, [0, kNanosPerDay)

  // Nullopt when the date does not exist or a field is out of range.
  static std::optional<LocalDateTime> from_parts(int year, unsigned month, unsigned day, unsigned hour = 0,
                                                 unsigned minute = 0, unsigned second = 0,
                                                 std::uint32_t nanosecond = 0) noexcept;
  static LocalDateTime from_date(Date d) noexcept;

  Date date() const noexcept;
  unsigned hour() const noexcept { return static_cast<unsigned>(nanos / (3600 * kNanosPerSecond)); }
  unsigned minute() const noexcept { return static_cast<unsigned>(nanos / (60 * kNanosPerSecond) % 60); }
  unsigned second() const noexcept { return static_cast<unsigned>(nanos / kNanosPerSecond % 60); }
  std::uint32_t nanosecond() const noexcept { return static_cast<std::uint32_t>(nanos % kNanosPerSecond); }

  auto operator<=>(const LocalDateTime&) const = default;
  bool operator==(const LocalDateTime&) const = default;
};

// True when the year lies in the range of the calendar types used here.
bool year_in_range(std::int64_t year) noexcept;

// The UTC calendar date and time of a count of seconds since the epoch.
std::optional<LocalDateTime> utc_from_unix(std::int64_t seconds, std::uint32_t nanosecond = 0) noexcept;
// The same instant in the machine's time zone.
std::optional<LocalDateTime> local_from_unix(std::int64_t seconds, std::uint32_t nanosecond = 0) noexcept;
// Reads a UTC date and time as an instant and gives it in local time.
std::optional<LocalDateTime> utc_to_local(const LocalDateTime& utc) noexcept;

// "%Y" as the records write it: four digits, a sign and at least four digits
// for years before 0 or after 9999.
void append_year(std::string& out, int year);
// "%Y-%m-%d".
std::string format_date(Date d);
// "%Y-%m-%dT%H:%M:%S" with ".fff", ".ffffff" or ".fffffffff" when there is a fraction.
std::string format_timestamp(const LocalDateTime& t);

// Strict readers of the two written forms above (the fraction may have any
// number of digits, kept to the nanosecond).
std::optional<Date> parse_date(std::string_view s) noexcept;
std::optional<LocalDateTime> parse_timestamp(std::string_view s) noexcept;

}  // namespace lav
