#pragma once
// A record's JSON form, declared once: its members by key, in member order,
// through member pointers. The same description writes the record (replies,
// event payloads, the settings file) and reads it back; the command rows'
// arguments are fields of the same kind.
//
// A struct `S` is described by a function found beside it (by argument-
// dependent lookup):
//   constexpr auto describe(std::type_identity<S>) {
//     return record<S>("S", field("key", &S::member), ...);
//   }
// Every member is named once; a description with a member left out does not
// compile.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

// One member of a record (or of a command's argument struct): its JSON key
// and the member it fills.
template <class S, class T>
struct Field {
  std::string_view key;
  T S::*member;
  // A record's reader refuses the record without it ("missing field `key`");
  // a field not required keeps the struct's default when absent.
  bool required;
  // Reads the value in place of its type's own `read_value`, when set.
  Status (*reader)(const json::Value&, T&);
};

template <class S, class T>
constexpr Field<S, T> field(std::string_view key, T S::*member) {
  return {key, member, false, nullptr};
}

// The field, required. (The command rows' arguments are plain fields: the
// dispatcher has its own rule for an absent key.)
template <class S, class T>
constexpr Field<S, T> required(Field<S, T> f) {
  f.required = true;
  return f;
}

// The field, read by `reader`.
template <class S, class T>
constexpr Field<S, T> read_by(Field<S, T> f, Status (*reader)(const json::Value&, T&)) {
  f.reader = reader;
  return f;
}

namespace detail {

// Converts to any member type; only named in unevaluated operands.
struct AnyMember {
  template <class T>
  operator T() const;
};

// The number of members of the aggregate `A`.
template <class A, class... Members>
consteval std::size_t member_count() {
  if constexpr (requires { A{std::declval<Members>()..., AnyMember{}}; })
    return member_count<A, Members..., AnyMember>();
  else
    return sizeof...(Members);
}

}  // namespace detail

template <class S, class... T>
struct RecordForm {
  std::string_view name;  // the struct's name in the reader's error texts
  std::tuple<Field<S, T>...> fields;
  static constexpr std::size_t size = sizeof...(T);
};

template <class S, class... T>
constexpr RecordForm<S, T...> record(std::string_view name, Field<S, T>... fields) {
  static_assert(detail::member_count<S>() == sizeof...(T), "a record must name every member of its struct");
  return {name, std::tuple<Field<S, T>...>{fields...}};
}

template <class S>
concept Described = requires { describe(std::type_identity<S>{}); };

template <Described S>
constexpr auto record_of() {
  return describe(std::type_identity<S>{});
}

// Calls `fn(index, field)` for each field of the record of `S`, in order.
template <Described S, class Fn>
void for_each_field(Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        (fn(i++, f), ...);
      },
      record_of<S>().fields);
}

// True when the description names the members in their declaration order,
// each once.
template <Described S>
bool record_in_member_order() {
  const S probe{};
  const char* last = nullptr;
  bool ordered = true;
  for_each_field<S>([&](std::size_t, const auto& f) {
    const char* at = reinterpret_cast<const char*>(&(probe.*f.member));
    if (last && at <= last) ordered = false;
    last = at;
  });
  return ordered;
}

// ------------------------------------------------------------------ writing

void write_value(json::Writer& w, const std::string& v);
void write_value(json::Writer& w, const std::optional<std::string>& v);  // null when absent
void write_value(json::Writer& w, bool v);
void write_value(json::Writer& w, std::uint64_t v);
void write_value(json::Writer& w, std::uint32_t v);
void write_value(json::Writer& w, std::int64_t v);
void write_value(json::Writer& w, std::int32_t v);
void write_value(json::Writer& w, double v);
void write_value(json::Writer& w, float v);
void write_value(json::Writer& w, const std::optional<Date>& v);  // "YYYY-MM-DD" or null
// The conversation model's own JSON forms (core/model_json.hpp).
void write_value(json::Writer& w, const DateRange& v);
void write_value(json::Writer& w, const Conversation& v);
void write_value(json::Writer& w, const TranscriptMap& v);
template <class T>
void write_value(json::Writer& w, const std::vector<T>& v);
// A record as one object of its keys in the described order.
template <Described S>
void write_value(json::Writer& w, const S& s);

template <class T>
void write_value(json::Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& e : v) write_value(w, e);
  w.end_array();
}

template <Described S>
void write_value(json::Writer& w, const S& s) {
  w.begin_object();
  for_each_field<S>([&](std::size_t, const auto& f) {
    w.key(f.key);
    write_value(w, s.*f.member);
  });
  w.end_object();
}

// Any value above as compact JSON text.
template <class T>
std::string to_json_text(const T& v) {
  json::Writer w;
  write_value(w, v);
  return w.take();
}

// ------------------------------------------------------------------ reading

// How each type reads its JSON value; the error is the cause alone.
Status read_value(const json::Value& v, std::string& out);
Status read_value(const json::Value& v, std::optional<std::string>& out);
// A path the clerk chose. A NUL inside is refused here, the one door of
// paths into the program: the name tests would see the whole text while the
// file opened stops at the NUL.
Status read_value(const json::Value& v, std::filesystem::path& out);
Status read_value(const json::Value& v, bool& out);
Status read_value(const json::Value& v, double& out);
Status read_value(const json::Value& v, float& out);
Status read_value(const json::Value& v, std::uint64_t& out);
Status read_value(const json::Value& v, std::uint32_t& out);
Status read_value(const json::Value& v, DateRange& out);
Status read_value(const json::Value& v, Conversation& out);
Status read_value(const json::Value& v, TranscriptMap& out);
// A sequence of any of the above, each element read as its type.
template <class T>
Status read_value(const json::Value& v, std::vector<T>& out);
// A record from an object (members by key, in any order; a key named twice
// is refused, unknown keys are passed over) or an array (members by
// position, no more than the record has); what is absent keeps the struct's
// default, a required field absent refuses the record.
template <Described S>
Status read_value(const json::Value& v, S& out);
// A record that is a whole file of its own, read more strictly: an object
// only; a key named twice is refused before any value is read, then a
// required field absent; then the values are read in the described order.
// Unknown keys are passed over; what is absent keeps the struct's default.
template <Described S>
Status read_document(const json::Value& v, S& out);

namespace detail {

// "invalid type: {found}, expected a sequence".
Status not_a_sequence(const json::Value& v);
std::string record_length_error(std::size_t found, std::string_view name, std::size_t size);
std::string record_duplicate_error(std::string_view key);
std::string record_missing_error(std::string_view key);

template <class S, class T>
Status read_field(const Field<S, T>& f, const json::Value& v, S& s) {
  return f.reader ? f.reader(v, s.*f.member) : read_value(v, s.*f.member);
}

// "missing field `key`" for the first required field not `seen`.
template <Described S, std::size_t N>
Status first_missing(const std::array<bool, N>& seen) {
  Status st;
  for_each_field<S>([&](std::size_t i, const auto& f) {
    if (st && f.required && !seen[i]) st = fail_text(record_missing_error(f.key));
  });
  return st;
}

}  // namespace detail

template <class T>
Status read_value(const json::Value& v, std::vector<T>& out) {
  if (!v.is_array()) return detail::not_a_sequence(v);
  out.clear();
  out.reserve(v.as_array().size());
  for (const json::Value& e : v.as_array()) {
    T one{};
    LAV_TRY_STATUS(read_value(e, one));
    out.push_back(std::move(one));
  }
  return {};
}

template <Described S>
Status read_value(const json::Value& v, S& out) {
  constexpr auto form = record_of<S>();
  constexpr std::size_t size = decltype(form)::size;
  S s{};
  Status st;
  if (v.is_array()) {
    const json::Array& a = v.as_array();
    if (a.size() > size) return fail_text(detail::record_length_error(a.size(), form.name, size));
    std::array<bool, size> seen{};
    for_each_field<S>([&](std::size_t i, const auto& f) {
      if (st && i < a.size()) st = detail::read_field(f, a[i], s);
      seen[i] = i < a.size();
    });
    if (!st) return st;
    LAV_TRY_STATUS(detail::first_missing<S>(seen));
    out = std::move(s);
    return {};
  }
  if (!v.is_object()) return fail_text(json::invalid_type(v, "struct " + std::string(form.name)));
  std::array<bool, size> seen{};
  for (const json::Member& m : v.as_object()) {
    bool matched = false;
    for_each_field<S>([&](std::size_t i, const auto& f) {
      if (matched || m.key != f.key) return;
      matched = true;
      st = seen[i] ? fail_text(detail::record_duplicate_error(m.key)) : detail::read_field(f, m.value, s);
      seen[i] = true;
    });
    if (!st) return st;
  }
  LAV_TRY_STATUS(detail::first_missing<S>(seen));
  out = std::move(s);
  return {};
}

template <Described S>
Status read_document(const json::Value& v, S& out) {
  constexpr auto form = record_of<S>();
  constexpr std::size_t size = decltype(form)::size;
  if (!v.is_object()) return fail_text(json::invalid_type(v, "struct " + std::string(form.name)));
  std::array<const json::Value*, size> at{};
  std::array<bool, size> seen{};
  for (const json::Member& m : v.as_object()) {
    Status st;
    for_each_field<S>([&](std::size_t i, const auto& f) {
      if (!st || m.key != f.key) return;
      if (seen[i]) st = fail_text(detail::record_duplicate_error(m.key));
      at[i] = &m.value;
      seen[i] = true;
    });
    if (!st) return st;
  }
  LAV_TRY_STATUS(detail::first_missing<S>(seen));
  S s{};
  Status st;
  for_each_field<S>([&](std::size_t i, const auto& f) {
    if (st && at[i]) st = detail::read_field(f, *at[i], s);
  });
  if (!st) return st;
  out = std::move(s);
  return {};
}

}  // namespace lav
