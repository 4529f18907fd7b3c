/*
 * Writes conversations, transcripts and date ranges as JSON and reads them back. Writing streams
 * straight to a `json::Writer`, while reading walks a parsed `Value` tree. Each record reader
 * first has `fields` sort the members into slots by key, then converts each slot with a small
 * typed helper, passing failures up as an error. The key names and the `type` tags must stay the
 * same on both sides, or data written here will no longer read back.
 */
#include "core/model_json.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace lav {

using json::Kind;
using json::Value;

// ---------------------------------------------------------------- writing

namespace {

void write_media(json::Writer& w, const MediaRef& m) {
  w.begin_object();
  w.key("filename").string(m.filename);
  w.key("kind").string(spelling(m.kind));
  w.key("caption").string_or_null(m.caption);
  w.key("omitted").boolean(m.omitted);
  w.end_object();
}

// The variant is stored as a `type` tag beside a `data` member, which is a string for text and
// system content and an object for media. `read_content` picks the alternative from the tag,
// because text and system data look the same.
void write_content(json::Writer& w, const MessageContent& c) {
  w.begin_object();
  if (auto* t = std::get_if<TextContent>(&c)) {
    w.key("type").string("text");
    w.key("data").string(t->text);
  } else if (auto* m = std::get_if<MediaRef>(&c)) {
    w.key("type").string("media");
    w.key("data");
    write_media(w, *m);
  } else {
    w.key("type").string("system");
    w.key("data").string(std::get<SystemContent>(c).text);
  }
  w.end_object();
}

}  // namespace

// Absent optional values are written as null rather than left out, so each record has the same set
// of keys. `opt_text` takes null and a missing key alike when reading.
void write_conversation(json::Writer& w, const Conversation& c) {
  w.begin_object();
  w.key("source").string(spelling(c.source));
  w.key("participants").begin_array();
  for (const Participant& p : c.participants) {
    w.begin_object();
    w.key("id").string(p.id);
    w.key("display").string(p.display);
    w.key("phone").string_or_null(p.phone);
    w.key("name").string_or_null(p.name);
    w.end_object();
  }
  w.end_array();
  w.key("messages").begin_array();
  for (const Message& m : c.messages) {
    w.begin_object();
    w.key("timestamp").string(format_timestamp(m.timestamp));
    w.key("author").string_or_null(m.author);
    w.key("content");
    write_content(w, m.content);
    w.key("section").string_or_null(m.section);
    w.end_object();
  }
  w.end_array();
  w.key("title").string_or_null(c.title);
  w.end_object();
}

void write_optional_date(json::Writer& w, const std::optional<Date>& d) {
  if (d)
    w.string(format_date(*d));
  else
    w.null();
}

// An object keyed by name rather than an array, so the names are data and not fixed keys.
void write_transcripts(json::Writer& w, const TranscriptMap& m) {
  w.begin_object();
  for (const auto& [name, t] : m) {
    w.key(name);
    w.begin_object();
    w.key("segments").begin_array();
    for (const Segment& s : t.segments) {
      w.begin_object();
      w.key("t0_ms").i64(s.t0_ms);
      w.key("t1_ms").i64(s.t1_ms);
      w.key("text").string(s.text);
      w.end_object();
    }
    w.end_array();
    w.key("edited_text").string_or_null(t.edited_text);
    w.key("reviewed").boolean(t.reviewed);
    w.end_object();
  }
  w.end_object();
}

void write_date_range(json::Writer& w, const DateRange& r) {
  w.begin_object();
  w.key("from");
  write_optional_date(w, r.from);
  w.key("to");
  write_optional_date(w, r.to);
  w.end_object();
}

// ---------------------------------------------------------------- reading

namespace {

Unexpected<Error> bad(std::string what) { return fail_text(std::move(what)); }

// The first key that occurs twice in one object anywhere inside `v`, or
// null. Values of keys a record does not know are skipped, but a repeated
// key inside them fails the read all the same.
const std::string* repeated_key(const Value& v) {
  // Works depth first: a repeat inside a member's value is reported before one among the object's
  // own keys.
  if (v.is_array()) {
    for (const Value& e : v.as_array())
      if (const std::string* k = repeated_key(e)) return k;
    return nullptr;
  }
  if (!v.is_object()) return nullptr;
  const json::Object& members = v.as_object();
  // Sorting views of the keys brings equal ones side by side, which avoids comparing each pair and
  // copies no strings.
  std::vector<std::string_view> keys;
  keys.reserve(members.size());
  for (const json::Member& m : members) {
    if (const std::string* k = repeated_key(m.value)) return k;
    keys.emplace_back(m.key);
  }
  std::sort(keys.begin(), keys.end());
  const auto twice = std::adjacent_find(keys.begin(), keys.end());
  if (twice == keys.end()) return nullptr;
  // The views point at key text, but the result is a pointer to a `std::string`, so the member is
  // looked up again. It points into `v` and is valid only as long as that tree is.
  for (const json::Member& m : members)
    if (m.key == *twice) return &m.key;
  return nullptr;
}

// The members of a record object by known key; any key given twice fails.
template <std::size_t N>
struct Fields {
  // Slot i belongs to names[i]. Null means the key was absent; a key given as JSON null has a
  // pointer to a null value instead. The pointers refer to the parsed tree and do not own it.
  std::array<const Value*, N> v{};
  const Value* operator[](std::size_t i) const { return v[i]; }
};

template <std::size_t N>
Result<Fields<N>> fields(const Value& obj, const std::array<std::string_view, N>& names, std::string_view record) {
  // `record` serves only for the error message.
  if (!obj.is_object()) return bad(json::invalid_type(obj, std::string("struct ") + std::string(record)));
  Fields<N> f;
  std::vector<std::string_view> keys;
  keys.reserve(obj.as_object().size());
  for (const json::Member& m : obj.as_object()) {
    keys.emplace_back(m.key);
    bool known = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (m.key == names[i]) {
        // A filled slot means the key came before, so a repeated known key fails at once.
        if (f.v[i]) return bad("duplicate field `" + m.key + "`");
        f.v[i] = &m.value;
        known = true;
        break;
      }
    }
    // Only values of unknown keys are searched in depth here. Known values go to their own
    // readers, which call `fields` again on nested records.
    if (!known)
      if (const std::string* k = repeated_key(m.value)) return bad("duplicate field `" + *k + "`");
  }
  // Repeats of known keys have already failed above, so what this pass finds are unknown keys
  // given twice in this object.
  std::sort(keys.begin(), keys.end());
  if (const auto twice = std::adjacent_find(keys.begin(), keys.end()); twice != keys.end())
    return bad("duplicate field `" + std::string(*twice) + "`");
  return f;
}

// Checks presence only: a JSON null passes and is left to the reader of the value. The key is
// needed just for the message.
Result<const Value*> required(const Value* v, std::string_view key) {
  if (!v) return bad("missing field `" + std::string(key) + "`");
  return v;
}

Result<std::string> text(const Value* v, std::string_view key) {
  if (!v) return bad("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return bad(json::invalid_type(*v, "a string"));
  return v->as_string();
}

// Missing and null both mean no value, but any other type is an error and is not treated as
// absent.
Result<std::optional<std::string>> opt_text(const Value* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return bad(json::invalid_type(*v, "a string"));
  return std::optional<std::string>{v->as_string()};
}

Result<bool> flag(const Value* v, std::string_view key) {
  if (!v) return bad("missing field `" + std::string(key) + "`");
  if (!v->is_bool()) return bad(json::invalid_type(*v, "a boolean"));
  return v->as_bool();
}

Result<const json::Array*> list(const Value* v, std::string_view key) {
  if (!v) return bad("missing field `" + std::string(key) + "`");
  if (!v->is_array()) return bad(json::invalid_type(*v, "a sequence"));
  return &v->as_array();
}

// The parser keeps signed and unsigned integers as separate kinds, so both are accepted. An
// unsigned value is checked before the cast: 9223372036854775807 passes, while 9223372036854775808
// fails. Other kinds, strings of digits included, are type errors.
Result<std::int64_t> i64(const Value* v, std::string_view key) {
  if (!v) return bad("missing field `" + std::string(key) + "`");
  if (v->kind() == Kind::SignedInt) return v->as_i64();
  if (v->kind() == Kind::UnsignedInt) {
    if (v->as_u64() > static_cast<std::uint64_t>(INT64_MAX))
      return bad("invalid value: integer `" + std::to_string(v->as_u64()) + "`, expected i64");
    return static_cast<std::int64_t>(v->as_u64());
  }
  return bad(json::invalid_type(*v, "i64"));
}

// `id` and `display` must be present; `phone` and `name` may be missing or null. The indexes into
// `f` follow the order of `k`, so the two must change together.
Result<Participant> read_participant(const Value& v) {
  static constexpr std::array<std::string_view, 4> k = {"id", "display", "phone", "name"};
  LAV_TRY(f, fields(v, k, "Participant"));
  Participant p;
  LAV_TRY(id, text(f[0], "id"));
  LAV_TRY(display, text(f[1], "display"));
  LAV_TRY(phone, opt_text(f[2]));
  LAV_TRY(name, opt_text(f[3]));
  p.id = std::move(id);
  p.display = std::move(display);
  p.phone = std::move(phone);
  p.name = std::move(name);
  return p;
}

Result<MediaRef> read_media(const Value& v) {
  static constexpr std::array<std::string_view, 4> k = {"filename", "kind", "caption", "omitted"};
  LAV_TRY(f, fields(v, k, "MediaRef"));
  LAV_TRY(filename, text(f[0], "filename"));
  LAV_TRY(kind_text, text(f[1], "kind"));
  auto kind = media_kind_from_spelling(kind_text);
  // An unknown kind fails the read instead of falling back to some default kind.
  if (!kind) return bad("unknown variant `" + kind_text + "`");
  LAV_TRY(caption, opt_text(f[2]));
  LAV_TRY(omitted, flag(f[3], "omitted"));
  return MediaRef{std::move(filename), *kind, std::move(caption), omitted};
}

Result<MessageContent> read_content(const Value& v) {
  static constexpr std::array<std::string_view, 2> k = {"type", "data"};
  LAV_TRY(f, fields(v, k, "MessageContent"));
  LAV_TRY(tag, text(f[0], "type"));
  // Fetched before the tag is looked at, so a missing `data` is reported even when the tag is
  // unknown too.
  LAV_TRY(data, required(f[1], "data"));
  if (tag == "text") {
    LAV_TRY(t, text(data, "data"));
    return MessageContent{TextContent{std::move(t)}};
  }
  if (tag == "system") {
    LAV_TRY(t, text(data, "data"));
    return MessageContent{SystemContent{std::move(t)}};
  }
  if (tag == "media") {
    LAV_TRY(m, read_media(*data));
    return MessageContent{std::move(m)};
  }
  return bad("unknown variant `" + tag + "`");
}

Result<Message> read_message(const Value& v) {
  static constexpr std::array<std::string_view, 4> k = {"timestamp", "author", "content", "section"};
  LAV_TRY(f, fields(v, k, "Message"));
  LAV_TRY(ts_text, text(f[0], "timestamp"));
  auto ts = parse_timestamp(ts_text);
  // The message quotes the text as it was given, to help find the entry.
  if (!ts) return bad("invalid timestamp `" + ts_text + "`");
  LAV_TRY(author, opt_text(f[1]));
  LAV_TRY(content_v, required(f[2], "content"));
  LAV_TRY(content, read_content(*content_v));
  LAV_TRY(section, opt_text(f[3]));
  return Message{*ts, std::move(author), std::move(content), std::move(section)};
}

// Three outcomes: no date for missing or null, a date for text that parses, and an error for
// everything else. A malformed date is thus not mistaken for an open end of a range.
Result<std::optional<Date>> opt_date(const Value* v) {
  if (!v || v->is_null()) return std::optional<Date>{};
  if (!v->is_string()) return bad(json::invalid_type(*v, "a string"));
  auto d = parse_date(v->as_string());
  if (!d) return bad("invalid date `" + v->as_string() + "`");
  return std::optional<Date>{*d};
}

Result<VoiceTranscript> read_transcript(const Value& v) {
  static constexpr std::array<std::string_view, 3> k = {"segments", "edited_text", "reviewed"};
  LAV_TRY(f, fields(v, k, "VoiceTranscript"));
  LAV_TRY(segs, list(f[0], "segments"));
  VoiceTranscript t;
  t.segments.reserve(segs->size());
  // Kept outside the loop because each segment is a record with the same keys; `fields` applies
  // the duplicate and type checks to each one.
  static constexpr std::array<std::string_view, 3> sk = {"t0_ms", "t1_ms", "text"};
  for (const Value& sv : *segs) {
    LAV_TRY(sf, fields(sv, sk, "Segment"));
    LAV_TRY(t0, i64(sf[0], "t0_ms"));
    LAV_TRY(t1, i64(sf[1], "t1_ms"));
    LAV_TRY(st, text(sf[2], "text"));
    // Times are stored as read; nothing here requires `t0_ms` to come before `t1_ms`.
    t.segments.push_back(Segment{t0, t1, std::move(st)});
  }
  LAV_TRY(edited, opt_text(f[1]));
  LAV_TRY(reviewed, flag(f[2], "reviewed"));
  t.edited_text = std::move(edited);
  t.reviewed = reviewed;
  return t;
}

}  // namespace

// The whole read fails on the first bad participant or message, so a caller gets either the full
// conversation or an error, not a partial one. Messages keep the order of the array; no sorting
// happens here.
Result<Conversation> read_conversation(const Value& v) {
  static constexpr std::array<std::string_view, 4> k = {"source", "participants", "messages", "title"};
  LAV_TRY(f, fields(v, k, "Conversation"));
  LAV_TRY(source_text, text(f[0], "source"));
  auto source = chat_source_from_spelling(source_text);
  if (!source) return bad("unknown variant `" + source_text + "`");
  Conversation c;
  c.source = *source;
  LAV_TRY(parts, list(f[1], "participants"));
  c.participants.reserve(parts->size());
  for (const Value& pv : *parts) {
    LAV_TRY(p, read_participant(pv));
    c.participants.push_back(std::move(p));
  }
  LAV_TRY(msgs, list(f[2], "messages"));
  c.messages.reserve(msgs->size());
  for (const Value& mv : *msgs) {
    LAV_TRY(m, read_message(mv));
    c.messages.push_back(std::move(m));
  }
  LAV_TRY(title, opt_text(f[3]));
  c.title = std::move(title);
  return c;
}

// The keys are free names, so this does not go through `fields`, which would treat a repeated one
// as an error. Each entry's value is still read strictly.
Result<TranscriptMap> read_transcripts(const Value& v) {
  if (!v.is_object()) return bad(json::invalid_type(v, "a map"));
  TranscriptMap m;
  for (const json::Member& e : v.as_object()) {
    LAV_TRY(t, read_transcript(e.value));
    m.insert_or_assign(e.key, std::move(t));  // a repeated name: the later entry wins
  }
  return m;
}

// Each end is optional by itself, so an empty object gives a range with neither end set. The two
// dates are not compared.
Result<DateRange> read_date_range(const Value& v) {
  static constexpr std::array<std::string_view, 2> k = {"from", "to"};
  LAV_TRY(f, fields(v, k, "DateRange"));
  LAV_TRY(from, opt_date(f[0]));
  LAV_TRY(to, opt_date(f[1]));
  return DateRange{from, to};
}

}  // namespace lav
