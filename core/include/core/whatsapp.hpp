#pragma once
// The WhatsApp chat reader: the exported chat text becomes one Conversation,
// message by message in the order of the text, with its participants,
// attachments, omitted media and system lines.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/datetime.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

// A copy of the text without the invisible direction marks U+200E, U+200F,
// U+202A-U+202E and U+2066-U+2069.
std::string strip_direction_marks(std::string_view text);

// The date and time of a message line as WhatsApp writes it (day first, 24-
// or 12-hour clock, seconds optional, two- or four-digit year, special
// blanks and meridiem spellings such as "p. m."). Nullopt when the text is
// no such date or names a day that does not exist.
std::optional<LocalDateTime> parse_whatsapp_datetime(std::string_view text);

// Why a chat text gives no conversation.
struct WhatsAppFault {
  enum class Kind {
    NoMessageLine,  // the text holds more than white space, but no line reads as a message
  };
  Kind kind;
  bool operator==(const WhatsAppFault&) const = default;
};

// The clerk's text for a fault of the chat file named `chat_name`.
std::string describe_whatsapp_fault(const WhatsAppFault& fault, std::string_view chat_name);

// The whole chat text (UTF-8) as a conversation of source whats_app. Lines
// that are no message line continue the message before them and are dropped
// before the first one; so does a line shaped as a message line whose date
// is no date in the file's order. Dates are read day first unless the
// date-shaped lines can only be read month first (some second field above
// 12, none of the first ones). A text that is not blank but holds no
// message line fails the read (an empty or blank text gives an empty
// conversation). A text that is not valid UTF-8 is read as
// decode_utf8_lossy gives it.
//
// The text is checked once, whole, unless the caller says it is known to be
// well-formed (read_text_file gave it, say): `valid` text is not checked
// again, and must be well-formed.
enum class Utf8State { unchecked, valid };
Result<Conversation, WhatsAppFault> parse_whatsapp(std::string_view text, Utf8State state = Utf8State::unchecked);

// parse_whatsapp with the text cut at line starts into about `pieces` pieces
// read on as many threads; the result is the same for every count.
// parse_whatsapp picks the count from the text's size and the processor.
Result<Conversation, WhatsAppFault> parse_whatsapp_in_pieces(std::string_view text, std::size_t pieces);

// parse_whatsapp on one thread with every line matched by the two regular
// expressions and every date read through the table of formats, where
// parse_whatsapp reads the common line prefixes by hand. The result is the
// same; tests hold the quick reading to this one.
Result<Conversation, WhatsAppFault> parse_whatsapp_by_patterns(std::string_view text);

// Adds one line of a multi-line message to the message read last: to the
// text of a text or system message, to the caption of a media message.
void append_continuation(Message& message, std::string_view line);

}  // namespace lav
