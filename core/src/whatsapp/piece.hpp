#pragma once
// The one-thread reader: the lines of one piece of the chat text become
// messages and the participants of their authors.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/participants.hpp"
#include "dates.hpp"

namespace lav::whatsapp {

// How a line is read: `quick` reads the common prefixes by hand and leaves
// every other line to the patterns; `patterns` sends every line through the
// regular expressions and the format table. Both give the same result.
enum class LineReading { quick, patterns };

// What one piece of the chat text gives: the continuation lines it begins
// with (they belong to the message before the piece), its messages and the
// participants of its authors; and what the checks of the whole text need:
// whether any line holds more than white space, and whether a date-shaped
// line has a first or a second field above 12.
struct Piece {
  std::string leading;  // the lines joined by line feeds, one text for all
  std::size_t leading_lines = 0;
  std::vector<Message> messages;
  ParticipantMap participants;
  bool has_text = false;
  bool first_over_12 = false;
  bool second_over_12 = false;
};

// Reserves room for `count` messages in all, the memory of the room not
// yet used backed at once: a chat's list is filled from start to end.
void reserve_messages(std::vector<Message>& messages, std::size_t count);

// Where a piece lies in the text: the whole of it, its first piece, or a
// later one.
enum class PiecePlace { whole, first, later };

// Reads the lines of one piece of well-formed UTF-8 text that begins at a
// line start. Continuation lines before the piece's first message are kept
// in `leading` in a later piece, else dropped.
void read_piece(std::string_view text, PiecePlace place, DayOrder order, LineReading reading, Piece& out);

}  // namespace lav::whatsapp
