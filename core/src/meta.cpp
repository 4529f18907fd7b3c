/*
 * Turns one or more Meta message files into a single conversation. Each element of a file's
 * `messages` array goes through `read_message` while the JSON is being parsed, and may yield no
 * message, one, or one per attachment. Strings meant for display pass through `fix_meta_mojibake`
 * on the way. Sorting and the final participant order come only after the last file, since both
 * need the messages and people of all files together.
 */
#include "core/meta.hpp"

#include <cstdint>
#include <optional>

#include "core/conversation.hpp"
#include "core/datetime.hpp"
#include "core/media_kind.hpp"
#include "core/participants.hpp"
#include "core/text.hpp"

namespace lav {

namespace {

using json::Value;

// Absent only when `find_string` finds nothing; an empty string comes back as an empty string, so
// callers test for blanks themselves.
std::optional<std::string> repaired_at(const Value& obj, std::string_view key) {
  const std::string* s = obj.find_string(key);
  if (!s) return std::nullopt;
  return fix_meta_mojibake(*s);
}

std::optional<std::int64_t> json_i64(const Value* v) noexcept { return v ? v->as_exact_i64() : std::nullopt; }

// Milliseconds since the epoch as a UTC date and time.
std::optional<LocalDateTime> utc_from_millis(std::int64_t ms) noexcept {
  // Division truncates toward zero, so a time before 1970 needs a borrow to keep the remainder in
  // 0 to 999. For -1 ms, secs is 0 and rest is -1, which becomes rest 999 and secs -1.
  std::int64_t secs = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --secs;
  }
  return utc_from_unix(secs, static_cast<std::uint32_t>(rest) * 1'000'000u);
}

// The text of a message with a share and no media.
std::string share_text(const Value& share, const std::optional<std::string>& text) {
  std::optional<std::string> link, shared;
  if (share.is_object()) {
    link = repaired_at(share, "link");
    shared = repaired_at(share, "share_text");
  }
  // A link wins over the shared text; the latter is used only when no link is given.
  const std::optional<std::string>& what = link ? link : shared;
  if (!text) return what ? "[compartilhado] " + *what : "[conteúdo compartilhado]";
  return what ? *text + "\n[compartilhado] " + *what : *text;
}

// Appends what one element yields to `out`. The first case that fits wins: call, then media, then
// share, then plain text. An element without a usable time, or with nothing to show, adds no
// message.
void read_message(const Value& m, ParticipantMap& participants, std::vector<Message>& out) {
  const auto ms = json_i64(m.find("timestamp_ms"));
  if (!ms) return;
  const auto t = utc_from_millis(*ms);
  if (!t) return;

  // A blank sender is no sender; the author is the participant's id, so it
  // always names a participant of the list.
  std::optional<std::string> sender, author;
  if (auto s = repaired_at(m, "sender_name"); s && !is_blank(*s)) {
    // The participant is built from `*s` before the next line moves `s` away.
    author = add_participant(participants, participant_from_author(*s)).id;
    sender = std::move(s);
  }

  // A call becomes a system message without an author, so the sender's name goes into the text
  // instead: 65 seconds from Ana gives `Ana: Chamada (65s)`. Zero or negative durations give no
  // seconds.
  if (const auto secs = json_i64(m.find("call_duration"))) {
    std::string call = *secs >= 1 ? "Chamada (" + std::to_string(*secs) + "s)" : std::string("Chamada");
    if (sender) call = *sender + ": " + call;
    out.push_back(Message{*t, std::nullopt, SystemContent{std::move(call)}, std::nullopt});
    return;
  }

  std::optional<std::string> text = repaired_at(m, "content");
  if (text && is_blank(*text)) text.reset();

  std::vector<std::pair<MediaKind, std::string>> media;
  for (auto [key, kind] : {std::pair{"photos", MediaKind::image}, std::pair{"videos", MediaKind::video},
                           std::pair{"audio_files", MediaKind::audio}, std::pair{"gifs", MediaKind::gif},
                           std::pair{"files", MediaKind::document}}) {
    auto refs = meta_media_refs(m, key, kind);
    for (auto& r : refs) media.push_back(std::move(r));
  }
  if (const Value* sticker = m.find("sticker"); sticker && sticker->is_object())
    if (const std::string* uri = sticker->find_string("uri")) media.emplace_back(MediaKind::sticker, *uri);

  // Each attachment becomes its own message with the same time and author. The text is moved into
  // the first one as its caption, so it is not repeated on the others.
  if (!media.empty()) {
    bool first = true;
    for (auto& [kind, name] : media) {
      std::optional<std::string> caption;
      if (first) caption = std::move(text);
      first = false;
      out.push_back(Message{*t, author, MediaRef{std::move(name), kind, std::move(caption), false}, std::nullopt});
    }
    return;
  }
  if (const Value* share = m.find("share")) {
    out.push_back(Message{*t, author, TextContent{share_text(*share, text)}, std::nullopt});
    return;
  }
  if (text) out.push_back(Message{*t, author, TextContent{std::move(*text)}, std::nullopt});
}

}  // namespace

// Undoes text whose UTF-8 bytes were each written as a separate code point. `é` is the bytes C3 A9
// and arrives as U+00C3 U+00A9; putting each code point back into one byte gives C3 A9 again.
// Whenever a step does not fit this pattern the input is returned unchanged.
std::string fix_meta_mojibake(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii || !is_valid_utf8(text)) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    // A code point above U+00FF cannot stand for one byte, so the text was not damaged this way.
    if (cp > 0xFF) return std::string(text);
    bytes.push_back(static_cast<char>(cp));
  }
  // Genuine Latin-1 letters end here: a lone U+00E9 becomes the single byte E9, which is not valid
  // UTF-8, and the original is kept.
  if (!is_valid_utf8(bytes)) return std::string(text);
  return bytes;
}

std::vector<std::pair<MediaKind, std::string>> meta_media_refs(const Value& message, std::string_view key,
                                                               MediaKind kind) {
  std::vector<std::pair<MediaKind, std::string>> out;
  const Value* list = message.find(key);
  if (!list || !list->is_array()) return out;
  // `files` mixes all sorts of attachments, so there the name decides the kind, with document as
  // the fallback; other keys use the kind passed in.
  const bool by_name = key == "files";
  for (const Value& element : list->as_array()) {
    const std::string* uri = element.find_string("uri");
    if (!uri) continue;
    MediaKind k = kind;
    if (by_name) {
      k = media_kind_from_filename(*uri);
      if (k == MediaKind::other) k = MediaKind::document;
    }
    out.emplace_back(k, *uri);
  }
  return out;
}

Result<Conversation> parse_meta(std::span<const std::string> texts) {
  if (texts.empty()) return fail_text("no Meta message file");
  Conversation conv;
  conv.source = ChatSource::meta;
  ParticipantMap participants;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    // Each message is read as its element comes. The file's listed
    // participants go before its senders whatever the order of the members:
    // the senders are gathered apart and added after the list.
    ParticipantMap senders;
    auto parsed = json::parse_lossy_with_array_callback(
        texts[n], "messages", [&](Value&& m) { read_message(m, senders, conv.messages); });
    if (!parsed) return fail_text("Meta message file " + std::to_string(n + 1) + ": " + parsed.error().message());
    const Value& root = parsed.value();

    // The first file with a title that is not blank names the conversation; later titles are
    // ignored.
    if (!conv.title)
      if (auto title = repaired_at(root, "title"); title && !is_blank(*title)) conv.title = std::move(title);

    if (const Value* list = root.find("participants"); list && list->is_array())
      for (const Value& p : list->as_array())
        if (auto name = repaired_at(p, "name")) add_participant(participants, participant_from_author(*name));

    const Value* messages = root.find("messages");
    if (!messages || !messages->is_array())
      return fail_text("Meta message file " + std::to_string(n + 1) + ": no messages array");
    for (auto& [id, p] : senders) add_participant(participants, std::move(p));
  }
  sort_messages_by_time(conv.messages);
  conv.participants = participants_in_key_order(std::move(participants));
  return conv;
}

}  // namespace lav
