/*
 * Turns a Telegram export of one chat into a conversation. `parse_telegram` hands each element of
 * `messages` to `read_message`, which settles the time first, then splits service events from
 * ordinary messages, and for the latter finds the author and content. Elements without a usable
 * time or content are skipped, while broken JSON or a missing `messages` array fails the whole
 * parse. Messages and participants are put in order once the parse is done.
 */
#include "core/telegram.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/conversation.hpp"
#include "core/datetime.hpp"
#include "core/json.hpp"
#include "core/media_kind.hpp"
#include "core/participants.hpp"
#include "core/text.hpp"

namespace lav {

namespace {

using json::Value;

// Reads 1 to max_digits ASCII digits at s[i].
bool read_field(std::string_view s, std::size_t& i, int max_digits, unsigned& out) noexcept {
  // Stops after max_digits, leaving further digits for the next check. A five-digit year thus
  // fails, as its fifth digit stands where `-` is expected.
  out = 0;
  int n = 0;
  while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
    ++i;
    ++n;
  }
  return n > 0;
}

// Moves `i` only on a match.
bool expect(std::string_view s, std::size_t& i, char c) noexcept {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "%Y-%m-%dT%H:%M:%S" read whole: a year of one to four digits, the other
// fields of one or two, no fraction and no zone.
std::optional<LocalDateTime> parse_export_date(std::string_view s) noexcept {
  std::size_t i = 0;
  unsigned y, mo, d, h, mi, se;
  if (!read_field(s, i, 4, y) || !expect(s, i, '-') || !read_field(s, i, 2, mo) || !expect(s, i, '-') ||
      !read_field(s, i, 2, d) || !expect(s, i, 'T') || !read_field(s, i, 2, h) || !expect(s, i, ':') ||
      !read_field(s, i, 2, mi) || !expect(s, i, ':') || !read_field(s, i, 2, se) || i != s.size())
    return std::nullopt;
  // The reading above limits digits, not values: a month of 13 gets this far and is passed on as
  // read.
  return LocalDateTime::from_parts(static_cast<int>(y), mo, d, h, mi, se);
}

// ASCII digits with an optional leading sign, nothing else, within int64.
std::optional<std::int64_t> parse_signed_decimal(std::string_view s) noexcept {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // Catches both empty input and a sign alone.
  if (i == s.size()) return std::nullopt;
  // The negative side reaches one further than the positive: 9223372036854775808 against
  // 9223372036854775807.
  const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(s[i] - '0');
    // Tests before multiplying, so `v` never passes the limit. With the positive limit, v =
    // 922337203685477580 accepts a final 7, but for 8 the bound drops to 922337203685477579 and
    // the number is refused.
    if (v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
  if (neg) return v == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

// A JSON integer within int64.
std::optional<std::int64_t> json_i64(const Value* v) noexcept { return v ? v->as_exact_i64() : std::nullopt; }

// The `date` text comes first. `date_unixtime`, as a string or a number, is used only when that
// text is missing or does not parse.
std::optional<LocalDateTime> message_time(const Value& m) {
  if (const std::string* date = m.find_string("date"))
    if (auto t = parse_export_date(*date)) return t;
  const Value* unix = m.find("date_unixtime");
  std::optional<std::int64_t> secs;
  if (unix && unix->is_string())
    secs = parse_signed_decimal(unix->as_string());
  else
    secs = json_i64(unix);
  if (!secs) return std::nullopt;
  // The count is an instant; the export's `date` beside it is local time, so
  // the instant is given in the machine's zone as well.
  return local_from_unix(*secs);
}

// A duration takes precedence over the discard reason, so a call that has one is not shown as
// missed.
std::string call_text(const Value& m) {
  if (auto secs = json_i64(m.find("duration_seconds"))) return "Chamada (" + std::to_string(*secs) + "s)";
  if (const std::string* reason = m.find_string("discard_reason"); reason && *reason == "missed")
    return "Chamada perdida";
  return "Chamada";
}

// Known actions get a fixed phrase. Others are shown by their own name with underscores as spaces,
// so `some_action` becomes `some action` and the event is not lost.
std::string action_text(const Value& m) {
  const std::string* action = m.find_string("action");
  if (!action) return "evento";
  const std::string& a = *action;
  if (a == "join_group_by_link") return "Entrou pelo convite";
  if (a == "invite_members") return "Participante(s) adicionado(s)";
  if (a == "remove_members") return "Participante(s) removido(s)";
  if (a == "edit_group_title") return "Nome do grupo alterado";
  if (a == "edit_group_photo") return "Foto do grupo alterada";
  if (a == "create_group") return "Grupo criado";
  if (a == "create_channel") return "Canal criado";
  if (a == "pin_message") return "Mensagem fixada";
  if (a == "group_call") return "Chamada em grupo";
  if (a == "phone_call") return call_text(m);
  std::string out = a;
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

// Leaves the author empty and puts the actor's name in front of the text, as in `Ana: Grupo
// criado`. The actor is not added to the participants.
Message service_message(const Value& m, LocalDateTime t) {
  std::string text = action_text(m);
  if (const std::string* actor = m.find_string("actor"); actor && !actor->empty()) text = *actor + ": " + text;
  return Message{t, std::nullopt, SystemContent{std::move(text)}, std::nullopt};
}

// The `text` member: a string, or an array of strings and objects with a
// string `text`, joined without separator; trimmed, absent when blank.
std::optional<std::string> message_text(const Value& m) {
  const Value* v = m.find("text");
  std::string joined;
  if (v && v->is_string()) {
    joined = v->as_string();
  } else if (v && v->is_array()) {
    for (const Value& part : v->as_array()) {
      if (part.is_string())
        joined += part.as_string();
      else if (const std::string* s = part.is_object() ? part.find_string("text") : nullptr)
        joined += *s;
    }
  }
  // `t` is a view into `joined`, so the result has to be copied out before `joined` goes away.
  std::string_view t = trim(joined);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The export writes a sentence in place of a file it left out: one not
// chosen for export, or one above the export's size limit.
bool not_included(std::string_view name) noexcept {
  return name.starts_with("(File not included") || name.starts_with("(File exceeds maximum size");
}

// An unknown `media_type` gives nothing, the same as a missing one, so the caller can go on to
// other hints.
std::optional<MediaKind> named_media_type(const Value& m) {
  const std::string* t = m.find_string("media_type");
  if (!t) return std::nullopt;
  if (*t == "sticker") return MediaKind::sticker;
  if (*t == "animation") return MediaKind::gif;
  if (*t == "video_file") return MediaKind::video;
  if (*t == "audio_file") return MediaKind::audio;
  if (*t == "voice_message") return MediaKind::voice_note;
  if (*t == "video_message") return MediaKind::video;
  return std::nullopt;
}

// Goes from the most specific hint to the least. The explicit type comes first because a MIME type
// cannot tell a voice note from other audio, or an animation from a video.
MediaKind file_kind(const Value& m, const std::string& file) {
  if (auto k = named_media_type(m)) return *k;
  if (const std::string* mime = m.find_string("mime_type")) {
    if (mime->starts_with("image/")) return MediaKind::image;
    if (mime->starts_with("audio/")) return MediaKind::audio;
    if (mime->starts_with("video/")) return MediaKind::video;
  }
  const MediaKind k = media_kind_from_filename(file);
  return k == MediaKind::other ? MediaKind::document : k;
}

// The content of an ordinary message, or nothing when it has none.
std::optional<MessageContent> message_content(const Value& m, std::optional<std::string> text) {
  // A photo left out of the export still becomes a message, with an empty filename and the omitted
  // flag, so its caption and place in the chat survive.
  if (const std::string* photo = m.find_string("photo")) {
    if (not_included(*photo)) return MediaRef{std::string(), MediaKind::image, std::move(text), true};
    return MediaRef{*photo, MediaKind::image, std::move(text), false};
  }
  if (const std::string* file = m.find_string("file")) {
    // No real filename exists here to judge the kind by, so without a known `media_type` it stays
    // `other`.
    if (not_included(*file))
      return MediaRef{std::string(), named_media_type(m).value_or(MediaKind::other), std::move(text), true};
    return MediaRef{*file, file_kind(m, *file), std::move(text), false};
  }
  // For these three only the presence of the key counts, and they come before plain text.
  if (m.find("location_information")) return SystemContent{"[localização]"};
  if (m.find("contact_information")) return SystemContent{"[contato compartilhado]"};
  if (m.find("poll")) return SystemContent{"[enquete]"};
  if (text) return TextContent{std::move(*text)};
  return std::nullopt;
}

std::optional<Message> read_message(const Value& m, ParticipantMap& participants) {
  auto t = message_time(m);
  if (!t) return std::nullopt;
  const std::string* type = m.find_string("type");
  if (type && *type == "service") return service_message(m, *t);

  std::optional<std::string> author;
  if (const std::string* from = m.find_string("from"); from && !from->empty()) {
    const std::string* from_id = m.find_string("from_id");
    // The id falls back to the name when `from_id` is missing. With it, two senders who share a
    // name stay apart.
    Participant p{from_id ? *from_id : *from, *from, std::nullopt, *from};
    author = add_participant(participants, std::move(p)).id;
  }
  // The sender has been registered by now, so someone whose messages all lack content is still
  // listed as a participant.
  auto content = message_content(m, message_text(m));
  if (!content) return std::nullopt;
  return Message{*t, std::move(author), std::move(*content), std::nullopt};
}

}  // namespace

Result<Conversation, TelegramError> parse_telegram(std::string_view text) {
  Conversation conv;
  conv.source = ChatSource::telegram;
  ParticipantMap participants;
  // Each message is read as its element comes and its tree dropped at once;
  // the list grows with the messages read, not with the elements given.
  auto parsed = json::parse_lossy_with_array_callback(text, "messages", [&](Value&& element) {
    if (element.is_object())
      if (auto msg = read_message(element, participants)) conv.messages.push_back(std::move(*msg));
  });
  if (!parsed) return fail(TelegramError{TelegramError::Kind::InvalidJson, parsed.error().message()});
  const Value& root = parsed.value();
  const Value* messages = root.find("messages");
  // The JSON was well formed but has no message list at its top level, which gets its own error so
  // that the user can be told to export a single chat.
  if (!messages || !messages->is_array()) return fail(TelegramError{TelegramError::Kind::NotSingleChat, {}});

  sort_messages_by_time(conv.messages);
  conv.participants = participants_in_key_order(std::move(participants));
  return conv;
}

std::string describe_telegram_error(const TelegramError& error) {
  switch (error.kind) {
    case TelegramError::Kind::InvalidJson: return "result.json inválido: " + error.message;
    case TelegramError::Kind::NotSingleChat:
      return "o result.json não contém uma conversa única (exporte uma conversa específica no Telegram Desktop, "
             "não a conta inteira)";
  }
  // Reached only if `kind` holds a value outside the cases above.
  return {};
}

}  // namespace lav
