#pragma once
// The Telegram Desktop single-chat reader: the text of "result.json" becomes
// one Conversation of source telegram, its messages in time order.
#include <string>
#include <string_view>

#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

// Why a "result.json" could not be read as one chat.
struct TelegramError {
  enum class Kind {
    InvalidJson,    // the text is not JSON; `message` holds the JSON reader's message
    NotSingleChat,  // the root holds no array `messages` (an export of a whole account)
  };
  Kind kind = Kind::InvalidJson;
  std::string message;
  bool operator==(const TelegramError&) const = default;
};

// Reads the whole "result.json" text (UTF-8; invalid sequences are read as
// U+FFFD). Elements that cannot be dated, and ordinary messages with neither
// text nor media, are skipped. A `date` is the local time written by the
// export; an element dated only by `date_unixtime` gets the local time of
// that instant in the machine's zone. Messages are sorted by time, stable.
Result<Conversation, TelegramError> parse_telegram(std::string_view text);

// The text the clerk is shown for a failed reading.
std::string describe_telegram_error(const TelegramError& error);

}  // namespace lav
