#pragma once
// The program's one JSON module. The reader is strict and keeps every object
// member in order, duplicates included, so that each record reader applies
// its own rule; numbers are classified by their text. The writer has a
// compact form (command replies) and a pretty form with a two-space indent
// (files).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace lav::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// In the order of the alternatives of Value's storage.
enum class Kind : std::uint8_t { null, boolean, unsigned_int, signed_int, floating, string, array, object };

class Value {
 public:
  Value() noexcept : v_(nullptr) {}
  Value(std::nullptr_t) noexcept : v_(nullptr) {}
  Value(bool b) noexcept : v_(b) {}
  Value(int i) noexcept { set_int(i); }
  Value(long i) noexcept { set_int(i); }
  Value(long long i) noexcept { set_int(i); }
  Value(unsigned u) noexcept : v_(std::uint64_t{u}) {}
  Value(unsigned long u) noexcept : v_(std::uint64_t{u}) {}
  Value(unsigned long long u) noexcept : v_(std::uint64_t{u}) {}
  Value(double d) noexcept : v_(d) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }
  bool is_number() const noexcept {
    return kind() == Kind::unsigned_int || kind() == Kind::signed_int || kind() == Kind::floating;
  }
  // Integers are numbers written without fraction or exponent.
  bool is_integer() const noexcept { return kind() == Kind::unsigned_int || kind() == Kind::signed_int; }

  bool as_bool() const { return get<bool>(); }
  std::uint64_t as_u64() const { return get<std::uint64_t>(); }
  std::int64_t as_i64() const { return get<std::int64_t>(); }
  double as_f64() const { return get<double>(); }
  const std::string& as_string() const { return get<std::string>(); }
  std::string& as_string() { return get<std::string>(); }
  const Array& as_array() const { return get<Array>(); }
  Array& as_array() { return get<Array>(); }
  const Object& as_object() const { return get<Object>(); }
  Object& as_object() { return get<Object>(); }

  // Any number as a double (integers converted).
  double number_as_f64() const;

  // The first member with this key, or null when there is none or this is
  // not an object.
  const Value* find(std::string_view key) const noexcept;
  // The first member's string, or null when it is absent or not a string.
  const std::string* find_string(std::string_view key) const noexcept;

  // An integer within the signed 64-bit range, else nothing.
  std::optional<std::int64_t> as_exact_i64() const noexcept;

  bool operator==(const Value& other) const;

 private:
  template <class T>
  const T& get() const {
    const T* p = std::get_if<T>(&v_);
    LAV_CHECK(p, "JSON value of another type");
    return *p;
  }
  template <class T>
  T& get() {
    T* p = std::get_if<T>(&v_);
    LAV_CHECK(p, "JSON value of another type");
    return *p;
  }
  void set_int(long long i) noexcept {
    if (i >= 0)
      v_ = static_cast<std::uint64_t>(i);
    else
      v_ = static_cast<std::int64_t>(i);
  }

  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// A fault of the text, with the byte position where it was found (line from
// 1, column as the number of bytes of that line read so far).
struct ParseError {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 0;
  // "{description} at line {line} column {column}".
  std::string message() const;
};

inline constexpr int kMaxDepth = 128;

// Reads one JSON value; only blanks, tabs, line feeds and carriage returns
// may follow it. The text must be well-formed UTF-8 (decode it first).
Result<Value, ParseError> parse(std::string_view text);
// The same for text that may not be valid UTF-8: invalid sequences are read
// as U+FFFD.
Result<Value, ParseError> parse_lossy(std::string_view text);

// "null", "boolean `true`", "integer `7`", "floating point `2.5`",
// "string \"abc\"", "sequence", "map".
std::string describe_found(const Value& v);
// "invalid type: {found}, expected {wanted}".
std::string invalid_type(const Value& v, std::string_view wanted);

// Streaming writer. Members and elements are separated and indented by the
// writer; a key is followed by exactly one value.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  Writer& null();
  Writer& boolean(bool b);
  Writer& u64(std::uint64_t v);
  Writer& i64(std::int64_t v);
  // Shortest text that reads back to the same float, with ".0" on whole
  // values; not finite is written as null.
  Writer& f32(float v);
  Writer& f64(double v);
  Writer& string(std::string_view s);
  Writer& string_or_null(const std::optional<std::string>& s) { return s ? string(*s) : null(); }
  Writer& value(const Value& v);

  Writer& begin_object();
  Writer& key(std::string_view k);
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();

  const std::string& str() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> has_items_;  // one per open container
};

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// Text forms of numbers as the writer puts them.
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
void append_escaped(std::string& out, std::string_view s);

}  // namespace lav::json
