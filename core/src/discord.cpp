/*
 * Reads a Discord chat export in JSON into one Conversation, and tells whether a text looks like
 * such an export. Both jobs stream the root's `messages` array through a callback, one element at
 * a time. For a full reading each element goes to read_message, which dates it, registers its
 * author in a shared participant map and appends zero or more messages. The title, the time order
 * and the participant list are settled after the last element.
 */
#include "core/discord.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>

#include "platform/check.hpp"
#include "core/conversation.hpp"
#include "core/media_kind.hpp"
#include "core/participants.hpp"
#include "core/text.hpp"

namespace lav {

namespace {

using json::Value;

const std::string* nonempty_string_at(const Value& obj, std::string_view key) noexcept {
  const std::string* s = obj.find_string(key);
  return (s && !s->empty()) ? s : nullptr;
}

// ---------------------------------------------------------------------------
// Times

bool digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max, unsigned& out) noexcept {
  // Reads at most `max` digits and leaves further ones to the next step. On failure i may already
  // have moved, so callers give up rather than retry from there.
  out = 0;
  std::size_t n = 0;
  while (i < s.size() && n < max && s[i] >= '0' && s[i] <= '9') {
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
    ++i;
    ++n;
  }
  return n >= min;
}

bool literal(std::string_view s, std::size_t& i, char c) noexcept {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// A point and one or more digits, kept to the nanosecond.
bool fraction(std::string_view s, std::size_t& i, std::uint32_t& nanos) noexcept {
  if (!literal(s, i, '.')) return false;
  const std::size_t start = i;
  std::uint32_t scale = 100'000'000;
  nanos = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
    // After nine digits the scale is 0, so further digits are read but add nothing. For ".123" the
    // sum is 100,000,000 + 20,000,000 + 3,000,000 = 123,000,000 nanoseconds.
    scale /= 10;
  }
  return i > start;
}

void skip_white_space(std::string_view s, std::size_t& i) noexcept {
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white_space(next_code_point(s, j))) return;
    i = j;
  }
}

// The zone is required: a text without one fails here and is left to the formats in
// parse_discord_timestamp. Field widths are fixed, and nothing may follow the zone.
std::optional<LocalDateTime> parse_rfc3339(std::string_view s) noexcept {
  std::size_t i = 0;
  unsigned y, mo, d, h, mi, se;
  std::uint32_t ns = 0;
  if (!digits(s, i, 4, 4, y) || !literal(s, i, '-') || !digits(s, i, 2, 2, mo) || !literal(s, i, '-') ||
      !digits(s, i, 2, 2, d))
    return std::nullopt;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't' && s[i] != ' ')) return std::nullopt;
  ++i;
  if (!digits(s, i, 2, 2, h) || !literal(s, i, ':') || !digits(s, i, 2, 2, mi) || !literal(s, i, ':') ||
      !digits(s, i, 2, 2, se))
    return std::nullopt;
  if (i < s.size() && s[i] == '.' && !fraction(s, i, ns)) return std::nullopt;
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const bool neg = s[i] == '-';
    ++i;
    unsigned oh, om;
    if (!digits(s, i, 2, 2, oh) || !literal(s, i, ':') || !digits(s, i, 2, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
    if (neg) offset = -offset;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  auto local = LocalDateTime::from_parts(static_cast<int>(y), mo, d, h, mi, se, ns);
  if (!local) return std::nullopt;
  // The offset is subtracted to get from the written time to UTC: 10:00:00+02:00 has an offset of
  // 7200 and becomes 08:00:00, while 10:00:00-03:00 becomes 13:00:00.
  const std::int64_t secs = static_cast<std::int64_t>(local->days) * 86400 + local->nanos / kNanosPerSecond;
  return utc_from_unix(secs - offset, ns);
}

// A date-time format of the fields Y (one to four digits), m d H M S (one or
// two), f (an optional point and fraction) and literal characters; a blank
// in the format matches any run of white space, and white space before a
// numeric field is skipped. The whole text must be read.
std::optional<LocalDateTime> parse_with_format(std::string_view s, std::string_view format) noexcept {
  std::size_t i = 0;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  std::uint32_t ns = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    const char c = format[f];
    if (c == ' ') {
      skip_white_space(s, i);
      continue;
    }
    if (c != '%') {
      if (!literal(s, i, c)) return std::nullopt;
      continue;
    }
    const char conversion = format[++f];
    if (conversion == 'f') {
      if (i < s.size() && s[i] == '.' && !fraction(s, i, ns)) return std::nullopt;
      continue;
    }
    skip_white_space(s, i);
    unsigned* field = nullptr;
    switch (conversion) {
      case 'Y': field = &y; break;
      case 'm': field = &mo; break;
      case 'd': field = &d; break;
      case 'H': field = &h; break;
      case 'M': field = &mi; break;
      case 'S': field = &se; break;
      default: LAV_CHECK(false, "unknown date-time field");
    }
    // One digit is enough: "1/3/2024 9:05" fits "%d/%m/%Y %H:%M" as day 1, month 3, hour 9, minute
    // 5.
    if (!digits(s, i, 1, conversion == 'Y' ? 4 : 2, *field)) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return LocalDateTime::from_parts(static_cast<int>(y), mo, d, h, mi, se, ns);
}

// Whole seconds from start to end, cut toward zero; 0 unless end is later.
std::int64_t whole_seconds_between(const LocalDateTime& start, const LocalDateTime& end) noexcept {
  if (!(start < end)) return 0;
  const std::int64_t day_secs = (static_cast<std::int64_t>(end.days) - start.days) * 86400;
  std::int64_t nano_diff = end.nanos - start.nanos;
  std::int64_t secs = nano_diff / kNanosPerSecond;
  // From 23:59:59.5 to 00:00:01 the next day, day_secs is 86400 and nano_diff is -86398.5 seconds.
  // Division cuts that to -86398, this step makes it -86399, and the total is 1, the whole part of
  // 1.5.
  if (nano_diff % kNanosPerSecond < 0) --secs;  // floor: the total is positive
  return day_secs + secs;
}

// ---------------------------------------------------------------------------
// Type names

// "ChannelPinnedMessage" -> "Channel Pinned Message": a blank before every
// upper-case letter (Unicode Uppercase) but the first character.
std::string spaced_type_name(const std::string& type) {
  struct Pattern {
    pcre2_code* code = nullptr;
    Pattern() {
      int err = 0;
      PCRE2_SIZE at = 0;
      // Matches the empty place before an upper-case letter that has some character before it, so
      // the substitution inserts a blank and removes nothing. Adjacent capitals are split too:
      // "GIFSent" becomes "G I F Sent".
      static constexpr char kPattern[] = "(?s)(?<=.)(?=\\p{Uppercase})";
      code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                           &at, nullptr);
      LAV_CHECK(code, "the upper-case letter pattern does not compile");
    }
    ~Pattern() { pcre2_code_free(code); }
  };
  static const Pattern pattern;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(pattern.code, nullptr);
  LAV_CHECK(md, "out of memory for match data");
  // At most one blank goes in per character, so this size also leaves room for the terminating
  // zero; 20 characters get 56 bytes. Should PCRE2 still find too little room, OVERFLOW_LENGTH
  // makes it put the needed size in len for the second attempt.
  std::string out(type.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE len = out.size();
    const int rc =
        pcre2_substitute(pattern.code, reinterpret_cast<PCRE2_SPTR>(type.data()), type.size(), 0,
                         PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, md, nullptr,
                         reinterpret_cast<PCRE2_SPTR>(" "), 1, reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    if (rc >= 0) {
      out.resize(len);
      pcre2_match_data_free(md);
      return out;
    }
    LAV_CHECK(rc == PCRE2_ERROR_NOMEMORY && attempt == 0, "spacing a type name failed");
    out.assign(len, '\0');
  }
  LAV_CHECK(false, "spacing a type name failed");
  return {};
}

// ---------------------------------------------------------------------------
// Messages

struct Author {
  std::string id;
  std::string display;  // of the participant stored under the id
};

// Chooses the name to show, nickname before name, and registers the author under it. With neither
// name there is no author, even when an id is present.
std::optional<Author> read_author(const Value& m, ParticipantMap& participants) {
  const Value* a = m.find("author");
  if (!a) return std::nullopt;
  const std::string* shown = nonempty_string_at(*a, "nickname");
  if (!shown) shown = nonempty_string_at(*a, "name");
  if (!shown) return std::nullopt;
  // An empty id would merge every such author into the first one.
  const std::string* id = nonempty_string_at(*a, "id");
  const Participant& p = add_participant(participants, Participant{id ? *id : *shown, *shown, std::nullopt, *shown});
  return Author{p.id, p.display};
}

// Appends what one element yields: nothing when its timestamp cannot be read, several messages
// when it carries several media. The timestamp is checked before the author, so an undated element
// adds no participant either.
void read_message(const Value& m, ParticipantMap& participants, std::vector<Message>& out) {
  const Value* stamp = m.find("timestamp");
  const auto t = parse_discord_timestamp(stamp);
  if (!t) return;
  const std::string* type_text = m.find_string("type");
  const std::string type = type_text ? *type_text : std::string("Default");
  const std::optional<Author> author = read_author(m, participants);
  std::optional<std::string> author_id;
  if (author) author_id = author->id;

  std::optional<std::string> content;
  if (const std::string* c = m.find_string("content"))
    if (std::string_view tc = trim(*c); !tc.empty()) content = std::string(tc);

  if (type == "Default" || type == "Reply") {
    // The attachments, then the sticker, each a media message of its own;
    // the text is the caption of the first of them.
    bool any_media = false;
    // The first call moves the text out of `content`; any_media then keeps later media and the
    // text branch below from using it again. Two attachments and a sticker with the text "oi" give
    // three messages, the first with "oi" as its caption.
    const auto add_media = [&](std::string name, MediaKind kind) {
      std::optional<std::string> caption;
      if (!any_media) caption = std::move(content);
      any_media = true;
      out.push_back(Message{*t, author_id, MediaRef{std::move(name), kind, std::move(caption), false}, std::nullopt});
    };
    if (const Value* atts = m.find("attachments"); atts && atts->is_array())
      for (auto& [kind, name] : discord_attachment_refs(atts->as_array())) add_media(std::move(name), kind);
    if (const Value* stickers = m.find("stickers"); stickers && stickers->is_array() && !stickers->as_array().empty()) {
      const Value& s = stickers->as_array().front();
      const std::string* name = s.find_string("sourceUrl");
      if (!name) name = s.find_string("name");
      add_media(name ? *name : std::string("figurinha"), MediaKind::sticker);
    }
    // Reached with text but no usable media. An element with neither adds no message, though its
    // author is already registered.
    if (!any_media && content) out.push_back(Message{*t, author_id, TextContent{std::move(*content)}, std::nullopt});
    return;
  }

  if (type == "Call") {
    std::string call = "Chamada";
    // Without a readable end the text stays the bare word, and an end that is not later than the
    // start gives "(0s)". The message has no author id, so the name goes into the text: "Ana:
    // Chamada (90s)".
    if (const auto end = parse_discord_timestamp(m.find("callEndedTimestamp")))
      call = "Chamada (" + std::to_string(whole_seconds_between(*t, *end)) + "s)";
    if (author && !author->display.empty()) call = author->display + ": " + call;
    out.push_back(Message{*t, std::nullopt, SystemContent{std::move(call)}, std::nullopt});
    return;
  }

  // Any other type becomes a system line without an author: its own text if it has some, otherwise
  // the spaced type name.
  out.push_back(
      Message{*t, std::nullopt, SystemContent{content ? std::move(*content) : spaced_type_name(type)}, std::nullopt});
}

}  // namespace

bool probe_discord(std::string_view text) {
  // Of the messages only the first is kept.
  std::optional<Value> first;
  auto parsed = json::parse_lossy_with_array_callback(text, "messages", [&first](Value&& m) {
    if (!first) first = std::move(m);
  });
  if (!parsed) return false;
  const Value& root = parsed.value();
  const Value* messages = root.find("messages");
  if (!messages || !messages->is_array()) return false;
  // A channel object settles it, even with an empty message array. Without one, the first message
  // must have both an author and a timestamp.
  if (const Value* channel = root.find("channel"); channel && channel->is_object()) return true;
  return first && first->find("author") && first->find("timestamp");
}

// The first form that reads the whole text wins. "2024-03-01T10:00:00.5" has no zone, so
// parse_rfc3339 refuses it and the first format takes it, with the time kept as written.
std::optional<LocalDateTime> parse_discord_timestamp(const Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& s = value->as_string();
  if (auto t = parse_rfc3339(s)) return t;
  for (std::string_view format : {"%Y-%m-%dT%H:%M:%S%f", "%Y-%m-%d %H:%M:%S", "%d/%m/%Y %H:%M"})
    if (auto t = parse_with_format(s, format)) return t;
  return std::nullopt;
}

std::optional<std::pair<MediaKind, std::string>> discord_attachment_ref(const Value& attachment) {
  const std::string* url_p = attachment.find_string("url");
  const std::string* file_p = attachment.find_string("fileName");
  const std::string url = url_p ? *url_p : std::string();
  const std::string file_name = file_p ? *file_p : std::string();
  std::string name;
  // A url that is not a web address comes first. A web address gives way to fileName and serves
  // only when that is empty; with both empty the attachment yields nothing.
  if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://"))
    name = url;  // the relative path of the downloaded file
  else if (!file_name.empty())
    name = file_name;
  else if (!url.empty())
    name = url;
  else
    return std::nullopt;
  // The kind is judged by fileName when there is one, even if the reference is the path. The
  // voice-message test comes first, so a match is a voice note whatever its extension.
  const std::string& judged = file_name.empty() ? name : file_name;
  const MediaKind kind = icontains(judged, "voice-message") ? MediaKind::voice_note : media_kind_from_filename(judged);
  return std::pair{kind, std::move(name)};
}

std::vector<std::pair<MediaKind, std::string>> discord_attachment_refs(std::span<const Value> attachments) {
  std::vector<std::pair<MediaKind, std::string>> out;
  for (const Value& a : attachments)
    if (auto r = discord_attachment_ref(a)) out.push_back(std::move(*r));
  return out;
}

Result<Conversation> parse_discord(std::string_view text) {
  Conversation conv;
  conv.source = ChatSource::discord;
  ParticipantMap participants;
  // Each message is read as its element comes; the participants come from
  // the messages alone, so the order of the root's members does not matter.
  auto parsed = json::parse_lossy_with_array_callback(
      text, "messages", [&](Value&& m) { read_message(m, participants, conv.messages); });
  // The callback may already have appended messages when the text proves malformed; they are
  // dropped with conv.
  if (!parsed) return fail_text("Discord export: " + parsed.error().message());
  const Value& root = parsed.value();
  const Value* messages = root.find("messages");
  if (!messages || !messages->is_array()) return fail_text("Discord export: no messages array");

  if (const Value* channel = root.find("channel"))
    if (const std::string* name = channel->find_string("name"); name && !is_blank(*name)) conv.title = *name;
  sort_messages_by_time(conv.messages);
  conv.participants = participants_in_key_order(std::move(participants));
  return conv;
}

}  // namespace lav
