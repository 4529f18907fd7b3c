/*
 * Converts the plain values of a JSON record, with one write_value or read_value overload per
 * type, so that the type of a member picks its conversion. A reader that fails returns the cause
 * as text and leaves `out` as it was. Dates, conversations and transcripts go through core's own
 * functions, and the detail functions build the texts for a record refused as a whole.
 */
#include "app/record.hpp"

#include "core/model_json.hpp"

namespace lav {

namespace {

// Tells a wrong sign from a wrong type: -1 arrives as SignedInt and gives "invalid value", while
// 2.5 or "1" gives "invalid type".
Result<std::uint64_t> as_u64(const json::Value& v) {
  if (v.kind() == json::Kind::UnsignedInt) return v.as_u64();
  if (v.kind() == json::Kind::SignedInt)
    return fail_text("invalid value: integer `" + std::to_string(v.as_i64()) + "`, expected u64");
  return fail_text(json::invalid_type(v, "u64"));
}

}  // namespace

void write_value(json::Writer& w, const std::string& v) { w.string(v); }
void write_value(json::Writer& w, const std::optional<std::string>& v) { w.string_or_null(v); }
void write_value(json::Writer& w, bool v) { w.boolean(v); }
void write_value(json::Writer& w, std::uint64_t v) { w.u64(v); }
void write_value(json::Writer& w, std::uint32_t v) { w.u64(v); }
void write_value(json::Writer& w, std::int64_t v) { w.i64(v); }
void write_value(json::Writer& w, std::int32_t v) { w.i64(v); }
void write_value(json::Writer& w, double v) { w.f64(v); }
// Widening 0.1f to double gives 0.10000000149011612, so a float keeps its own writer call.
void write_value(json::Writer& w, float v) { w.f32(v); }
void write_value(json::Writer& w, const std::optional<Date>& v) { write_optional_date(w, v); }
void write_value(json::Writer& w, const DateRange& v) { write_date_range(w, v); }
void write_value(json::Writer& w, const Conversation& v) { write_conversation(w, v); }
void write_value(json::Writer& w, const TranscriptMap& v) { write_transcripts(w, v); }

Status read_value(const json::Value& v, std::string& out) {
  if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

Status read_value(const json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    // An explicit null clears a value that `out` held before.
    out.reset();
    return {};
  }
  if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

Status read_value(const json::Value& v, std::filesystem::path& out) {
  if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
  if (v.as_string().find('\0') != std::string::npos) return fail_text("caminho inválido: contém um caractere nulo");
  out = std::filesystem::path(v.as_string());
  return {};
}

Status read_value(const json::Value& v, bool& out) {
  if (!v.is_bool()) return fail_text(json::invalid_type(v, "a boolean"));
  out = v.as_bool();
  return {};
}

Status read_value(const json::Value& v, double& out) {
  if (!v.is_number()) return fail_text(json::invalid_type(v, "f64"));
  // Integers are numbers too, so 1 reads as 1.0.
  out = v.number_as_f64();
  return {};
}

Status read_value(const json::Value& v, float& out) {
  if (!v.is_number()) return fail_text(json::invalid_type(v, "f32"));
  out = static_cast<float>(v.number_as_f64());
  return {};
}

Status read_value(const json::Value& v, std::uint64_t& out) {
  LAV_TRY(u, as_u64(v));
  out = u;
  return {};
}

Status read_value(const json::Value& v, std::uint32_t& out) {
  // Not routed through as_u64, whose texts name u64.
  if (v.kind() == json::Kind::SignedInt)
    return fail_text("invalid value: integer `" + std::to_string(v.as_i64()) + "`, expected u32");
  if (v.kind() != json::Kind::UnsignedInt) return fail_text(json::invalid_type(v, "u32"));
  // Without this check the cast below would wrap: 5000000000 would become 705032704.
  if (v.as_u64() > 0xFFFFFFFFu)
    return fail_text("invalid value: integer `" + std::to_string(v.as_u64()) + "`, expected u32");
  out = static_cast<std::uint32_t>(v.as_u64());
  return {};
}

namespace {

// Core's own readers, their result moved into `out`.
template <class T>
Status assign(Result<T> r, T& out) {
  if (!r) return fail(std::move(r).error());
  // Moved, since a conversation or transcript map can be large; `out` changes only once the read
  // has succeeded.
  out = std::move(r).value();
  return {};
}

}  // namespace

Status read_value(const json::Value& v, DateRange& out) { return assign(read_date_range(v), out); }
Status read_value(const json::Value& v, Conversation& out) { return assign(read_conversation(v), out); }
Status read_value(const json::Value& v, TranscriptMap& out) { return assign(read_transcripts(v), out); }

namespace detail {

Status not_a_sequence(const json::Value& v) { return fail_text(json::invalid_type(v, "a sequence")); }

std::string record_length_error(std::size_t found, std::string_view name, std::size_t size) {
  std::string s = "invalid length " + std::to_string(found) + ", expected struct ";
  s.append(name).append(" with ").append(std::to_string(size)).append(" elements");
  return s;
}

std::string record_duplicate_error(std::string_view key) {
  std::string s = "duplicate field `";
  s.append(key).append("`");
  return s;
}

std::string record_missing_error(std::string_view key) {
  std::string s = "missing field `";
  s.append(key).append("`");
  return s;
}

}  // namespace detail

}  // namespace lav
