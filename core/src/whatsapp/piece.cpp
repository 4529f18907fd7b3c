// The one-thread reader of a piece of WhatsApp chat text.
#include "piece.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <variant>

#include "bodies.hpp"
#include "core/whatsapp.hpp"
#include "header_line.hpp"
#include "platform/memory.hpp"
#include "text_forms.hpp"

namespace lav::whatsapp {

namespace {

// The text of the last message while it is still one run of the piece as
// written: its first line's body and each continuation line after it, one
// line feed apart and taken unchanged. The run is written into the message
// once, when a line breaks it or the piece ends, in place of a growth of the
// message's text at every line.
class TextRun {
 public:
  TextRun(std::string_view text, std::vector<Message>& messages) : text_(text), messages_(messages) {}

  // Opens the run of the last message's text (or system text) at `body`, a
  // view of the piece's text when `in_text`; any other body is written at
  // once.
  void open(std::string_view body, bool in_text) {
    if (!in_text) {
      text_of(messages_.back()).assign(body);
      return;
    }
    open_ = true;
    begin_ = offset(body);
    end_ = begin_ + body.size();
  }

  // Takes `line` into the run when it is a view of the text (`in_text`)
  // that begins one line feed after the run's end.
  bool extend(std::string_view line, bool in_text) noexcept {
    if (!open_ || !in_text || end_ >= text_.size() || text_[end_] != '\n' || offset(line) != end_ + 1) return false;
    end_ = offset(line) + line.size();
    return true;
  }

  // Writes the open run into the last message.
  void close() {
    if (!open_) return;
    text_of(messages_.back()).assign(text_.substr(begin_, end_ - begin_));
    open_ = false;
  }

 private:
  static std::string& text_of(Message& m) {
    if (auto* t = std::get_if<TextContent>(&m.content)) return t->text;
    return std::get<SystemContent>(m.content).text;
  }
  std::size_t offset(std::string_view v) const noexcept { return static_cast<std::size_t>(v.data() - text_.data()); }

  std::string_view text_;
  std::vector<Message>& messages_;
  bool open_ = false;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

void reserve_messages(std::vector<Message>& messages, std::size_t count) {
  messages.reserve(count);
  platform::back_for_writing(messages.data() + messages.size(),
                             (messages.capacity() - messages.size()) * sizeof(Message));
}

void read_piece(std::string_view text, PiecePlace place, DayOrder order, LineReading reading, Piece& out) {
  Matcher bracketed(bracketed_pattern());
  Matcher dash(dash_pattern());
  std::vector<Message>& messages = out.messages;
  TextRun run(text, messages);
  // `in_text`: the line is a view of the piece's text, not a copy.
  const auto continuation = [&](std::string_view line, bool in_text) {
    if (!messages.empty()) {
      if (run.extend(line, in_text)) return;
      run.close();
      append_continuation(messages.back(), line);
    } else if (place == PiecePlace::later) {
      if (out.leading_lines++ > 0) out.leading.push_back('\n');
      out.leading.append(line);
    }
  };
  // The list is reserved once, from the messages of the first part of the
  // piece, so that a long chat does not move and fault in its list again
  // at every doubling; a text of many lines that only look like message
  // lines reserves nothing in advance. Only the list of the whole text is
  // backed at once: the lists of pieces read side by side (and joined
  // after) are faulted in faster than backed together.
  constexpr std::size_t kSampleBytes = std::size_t{1} << 20;
  bool reserved = text.size() <= kSampleBytes;

  std::string line_buf, dt_buf, lower_buf;
  constexpr std::size_t kKnownAuthors = 32;
  std::vector<std::string> known_authors;
  LastDay last_day;
  // Where the next direction mark lies in the text, found once for all the
  // lines before it.
  std::size_t next_mark = find_direction_mark(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!reserved && pos >= kSampleBytes) {
      reserved = true;
      const double per_byte = static_cast<double>(messages.size()) / static_cast<double>(pos);
      const auto expected = static_cast<std::size_t>(per_byte * static_cast<double>(text.size()) * 1.05) + 16;
      if (place == PiecePlace::whole)
        reserve_messages(messages, expected);
      else
        messages.reserve(expected);
    }
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = nl ? end + 1 : text.size();
    if (nl && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    // Marks at the start (before "[" in iPhone exports) are passed over
    // without a copy; a line before the next mark of the text has none, and
    // after its first marks the search goes on from there.
    std::string_view line = raw;
    if (next_mark < end) {
      std::size_t lead = 0;
      while (const std::size_t n = direction_mark_at(raw, lead)) lead += n;
      line = raw.substr(lead);
      if (lead > 0) next_mark = find_direction_mark(text, next_mark + lead);
      if (next_mark < end) line = without_direction_marks(line, line_buf);
    }
    // Only a line that had marks inside it is a copy.
    const bool in_text = line.data() != line_buf.data();
    if (next_mark < pos) next_mark = find_direction_mark(text, pos);
    if (line.empty() || (!ascii_solid(line.front()) && is_blank(line))) {
      continuation(line.substr(0, 0), in_text);
      continue;
    }
    out.has_text = true;

    std::string_view dt, rest;
    std::optional<LocalDateTime> when;
    DateShape shape;
    // The bracketed style needs "[" first and the dash style a digit (ASCII
    // or not); no other line can match either pattern.
    const auto first = static_cast<unsigned char>(line.front());
    PrefixFields fields;
    if (reading == LineReading::quick && first == '[') {
      if (match_bracketed(line, dt, rest))
        when = quick_bracketed_date(dt, fields) ? quick_date_value(fields, order, shape, last_day)
                                                : parse_datetime_with(dt, dt_buf, order, &shape);
    } else if (reading == LineReading::quick && first >= '0' && first <= '9' && quick_dash(line, fields, rest)) {
      when = quick_date_value(fields, order, shape, last_day);
    } else {
      const bool matched = first == '[' ? bracketed.match(line, dt, rest)
                           : (first >= '0' && first <= '9') || first >= 0x80 ? dash.match(line, dt, rest)
                                                                             : false;
      if (matched) when = parse_datetime_with(dt, dt_buf, order, &shape);
    }
    if (shape.read) {
      out.first_over_12 |= shape.first > 12;
      out.second_over_12 |= shape.second > 12;
    }
    // A line shaped as a message whose date does not exist (a date typed
    // inside a message, say) is text of the message before it.
    if (!when) {
      continuation(quick_trim_end(line), in_text);
      continue;
    }

    run.close();
    Message& msg = messages.emplace_back();
    msg.timestamp = *when;
    const std::size_t colon = find_colon_blank(rest);
    const std::string_view author =
        colon == std::string_view::npos ? std::string_view{} : quick_trim(rest.substr(0, colon));
    if (author.empty()) {
      msg.content.emplace<SystemContent>();
      run.open(quick_trim(rest), in_text);
    } else {
      // Chats have few authors: the ones seen are compared first, by
      // length and bytes, before the ordered map is searched.
      const auto seen = std::find_if(known_authors.begin(), known_authors.end(), [&](const std::string& a) {
        return a.size() == author.size() && std::memcmp(a.data(), author.data(), author.size()) == 0;
      });
      if (seen == known_authors.end()) {
        if (out.participants.find(author) == out.participants.end())
          add_participant(out.participants, participant_from_author(author));
        if (known_authors.size() < kKnownAuthors) known_authors.emplace_back(author);
      }
      msg.author.emplace(author);
      const std::string_view body = quick_trim(rest.substr(colon + 2));
      if (!set_media_content(msg.content, body, lower_buf)) run.open(body, in_text);
    }
  }
  run.close();
}

}  // namespace lav::whatsapp
