#pragma once
// The dates and times of WhatsApp's message lines, read through the table
// of formats.
#include <optional>
#include <string>
#include <string_view>

#include "core/datetime.hpp"

namespace lav::whatsapp {

enum class DayOrder { DayFirst, MonthFirst };

// What a date text holds when one of the formats reads it whole: its first
// two fields, the day and the month in day-first order.
struct DateShape {
  bool read = false;
  int first = 0, second = 0;
};

// parse_whatsapp_datetime with a scratch buffer the caller keeps, in either
// order of day and month. `shape`, when given, is told whether a format
// read the text and what its first two fields hold, whether or not they
// make a date.
std::optional<LocalDateTime> parse_datetime_with(std::string_view text, std::string& buf,
                                                 DayOrder order = DayOrder::DayFirst, DateShape* shape = nullptr);

}  // namespace lav::whatsapp
