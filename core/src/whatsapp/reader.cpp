// The WhatsApp chat reader over the whole text: the text checked once, cut
// at line starts into pieces read on threads of their own, the order of day
// and month chosen from every piece, and the pieces joined.
#include "core/whatsapp.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "core/participants.hpp"
#include "core/text.hpp"
#include "piece.hpp"
#include "platform/cpu.hpp"

namespace lav {

using whatsapp::DayOrder;
using whatsapp::LineReading;
using whatsapp::Piece;
using whatsapp::PiecePlace;
using whatsapp::read_piece;

namespace {

// Reads every piece, the first on the calling thread and the others on
// threads of their own.
void read_pieces(const std::vector<std::string_view>& views, DayOrder order, LineReading reading,
                 std::vector<Piece>& read) {
  read.assign(views.size(), Piece{});
  if (views.size() <= 1) {
    if (!views.empty()) read_piece(views[0], PiecePlace::whole, order, reading, read[0]);
    return;
  }
  // A piece whose thread cannot be started is read here after the others.
  std::vector<std::thread> workers;
  std::vector<std::size_t> here{0};
  for (std::size_t k = 1; k < views.size(); ++k) {
    try {
      workers.emplace_back([&, k] { read_piece(views[k], PiecePlace::later, order, reading, read[k]); });
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  for (const std::size_t k : here)
    read_piece(views[k], k == 0 ? PiecePlace::first : PiecePlace::later, order, reading, read[k]);
  for (auto& w : workers) w.join();
}

// Texts below this size are read on the calling thread alone.
constexpr std::size_t kBytesPerThread = std::size_t{4} << 20;
constexpr unsigned kMaxThreads = 8;

// The number of pieces parse_whatsapp reads a text in.
std::size_t pieces_for(std::size_t bytes) {
  const std::size_t by_size = bytes / kBytesPerThread;
  return std::min<std::size_t>({std::size_t{platform::usable_cpus()}, kMaxThreads, std::max<std::size_t>(1, by_size)});
}

Result<Conversation, WhatsAppFault> read_valid_in_pieces(std::string_view text, std::size_t pieces,
                                                         LineReading reading) {
  pieces = std::max<std::size_t>(pieces, 1);
  // A leading byte-order mark is not part of the first line, however the
  // text is cut.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Cut the text after line feeds near equal shares; every line lies in
  // exactly one piece. A line feed is never part of a multi-byte sequence,
  // so each piece is well-formed on its own.
  std::vector<std::string_view> views;
  std::size_t from = 0;
  for (std::size_t k = 1; k <= pieces && from < text.size(); ++k) {
    std::size_t to = text.size();
    if (k < pieces) {
      const std::size_t target = std::max(from, text.size() / pieces * k);
      const auto nl = text.find('\n', target);
      to = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    if (to > from) views.push_back(text.substr(from, to - from));
    from = to;
  }

  std::vector<Piece> read;
  read_pieces(views, DayOrder::DayFirst, reading, read);
  // Day first unless the date-shaped lines can only be read month first:
  // some second field above 12 and no first field above 12.
  bool first_over_12 = false, second_over_12 = false;
  for (const Piece& p : read) {
    first_over_12 |= p.first_over_12;
    second_over_12 |= p.second_over_12;
  }
  if (second_over_12 && !first_over_12) read_pieces(views, DayOrder::MonthFirst, reading, read);
  std::size_t total = 0;
  bool has_text = false;
  for (const auto& p : read) {
    total += p.messages.size();
    has_text |= p.has_text;
  }
  // A text with words in it but no message line would give an empty minute.
  if (total == 0 && has_text) return fail(WhatsAppFault{WhatsAppFault::Kind::NoMessageLine});

  Conversation conv;
  conv.source = ChatSource::whats_app;
  if (read.size() == 1) {
    conv.messages = std::move(read[0].messages);
    conv.participants = participants_in_key_order(std::move(read[0].participants));
    return conv;
  }
  whatsapp::reserve_messages(conv.messages, total);
  ParticipantMap participants;
  for (auto& p : read) {
    // A piece's first lines continue the last message of the pieces before.
    if (!conv.messages.empty()) {
      std::string_view rest = p.leading;
      for (std::size_t k = 0; k < p.leading_lines; ++k) {
        const std::size_t nl = std::min(rest.find('\n'), rest.size());
        append_continuation(conv.messages.back(), rest.substr(0, nl));
        rest.remove_prefix(std::min(nl + 1, rest.size()));
      }
    }
    std::string().swap(p.leading);
    conv.messages.insert(conv.messages.end(), std::make_move_iterator(p.messages.begin()),
                         std::make_move_iterator(p.messages.end()));
    std::vector<Message>().swap(p.messages);
    // The participant of an id depends on the id alone, so any piece's is the first's.
    participants.merge(p.participants);
  }
  conv.participants = participants_in_key_order(std::move(participants));
  return conv;
}

// The text checked once, whole, and decoded with replacements only when it
// is not well-formed; the lines are then read without a check of their own.
Result<Conversation, WhatsAppFault> read_in_pieces(std::string_view text, std::size_t pieces, LineReading reading,
                                                   Utf8State state) {
  if (state == Utf8State::valid || is_valid_utf8(text)) return read_valid_in_pieces(text, pieces, reading);
  const std::string decoded = decode_utf8_lossy(text);
  return read_valid_in_pieces(decoded, pieces, reading);
}

}  // namespace

std::string describe_whatsapp_fault(const WhatsAppFault& fault, std::string_view chat_name) {
  const std::string file = "\"" + std::string(chat_name) + "\"";
  switch (fault.kind) {
    case WhatsAppFault::Kind::NoMessageLine:
      return "o arquivo da conversa " + file + " não tem nenhuma mensagem com data e hora reconhecíveis";
  }
  return {};
}

Result<Conversation, WhatsAppFault> parse_whatsapp(std::string_view text, Utf8State state) {
  return read_in_pieces(text, pieces_for(text.size()), LineReading::quick, state);
}

Result<Conversation, WhatsAppFault> parse_whatsapp_in_pieces(std::string_view text, std::size_t pieces) {
  return read_in_pieces(text, pieces, LineReading::quick, Utf8State::unchecked);
}

Result<Conversation, WhatsAppFault> parse_whatsapp_by_patterns(std::string_view text) {
  return read_in_pieces(text, 1, LineReading::patterns, Utf8State::unchecked);
}

}  // namespace lav
