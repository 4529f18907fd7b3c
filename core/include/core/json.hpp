#pragma once
// The program's one JSON module. The reader is strict and keeps every object
// member in order, duplicates included, so that each record reader applies
// its own rule; numbers are classified by their text. The writer has a
// compact form (command replies) and a pretty form with a two-space indent
// (files).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace lav::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// In the order of the alternatives of Value's storage.
enum class Kind : std::uint8_t { Null, Boolean, UnsignedInt, SignedInt, Floating, String, Array, Object };

class Value {
 public:
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  Value(int i) noexcept;
  Value(long i) noexcept;
  Value(long long i) noexcept;
  Value(unsigned u) noexcept;
  Value(unsigned long u) noexcept;
  Value(unsigned long long u) noexcept;
  Value(double d) noexcept;
  Value(std::string s) noexcept;
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Boolean; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  bool is_number() const noexcept {
    return kind() == Kind::UnsignedInt || kind() == Kind::SignedInt || kind() == Kind::Floating;
  }
  // Integers are numbers written without fraction or exponent.
  bool is_integer() const noexcept { return kind() == Kind::UnsignedInt || kind() == Kind::SignedInt; }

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
  void set_int(long long i) noexcept;

  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// Defined here, where Member is complete: the storage needs it.
inline Value::Value() noexcept : v_(nullptr) {}
inline Value::Value(std::nullptr_t) noexcept : v_(nullptr) {}
inline Value::Value(bool b) noexcept : v_(b) {}
inline Value::Value(int i) noexcept { set_int(i); }
inline Value::Value(long i) noexcept { set_int(i); }
inline Value::Value(long long i) noexcept { set_int(i); }
inline Value::Value(unsigned u) noexcept : v_(std::uint64_t{u}) {}
inline Value::Value(unsigned long u) noexcept : v_(std::uint64_t{u}) {}
inline Value::Value(unsigned long long u) noexcept : v_(std::uint64_t{u}) {}
inline Value::Value(double d) noexcept : v_(d) {}
inline Value::Value(std::string s) noexcept : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) noexcept : v_(std::move(a)) {}
inline Value::Value(Object o) noexcept : v_(std::move(o)) {}
inline void Value::set_int(long long i) noexcept {
  if (i >= 0)
    v_ = static_cast<std::uint64_t>(i);
  else
    v_ = static_cast<std::int64_t>(i);
}

// A fault of the text, with the byte position where it was found (line from
// 1, column as the number of bytes of that line read so far); line 0 for a
// fault of the whole text, which has no position.
struct ParseError {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 0;
  // "{description} at line {line} column {column}", or the description
  // alone for a fault of the whole text.
  std::string message() const;
};

inline constexpr int kMaxDepth = 128;

// Reads one JSON value; only blanks, tabs, line feeds and carriage returns
// may follow it. The text must be well-formed UTF-8 (decode it first).
Result<Value, ParseError> parse(std::string_view text);
// The same for text that may not be valid UTF-8: invalid sequences are read
// as U+FFFD.
Result<Value, ParseError> parse_lossy(std::string_view text);

// Takes each element of an array as it is read.
using ElementSink = std::function<void(Value&&)>;
// As parse, but when the document is an object whose first member named
// `key` holds an array, its elements go to `sink` one at a time, in order,
// and that member is left an empty array; the array of a later member of
// the same name is read and dropped. A large list is read without its whole
// tree in memory. The faults, and where they are found, are those of parse,
// and one more: the values alive at once in the tree being built (the
// elements once handed over do not count) may not pass a budget of the
// text's size / 32 plus 65536, a few times the text in memory, or the text
// is refused (line 0). The sink may have been given elements before a
// fault further on.
Result<Value, ParseError> parse_with_array_callback(std::string_view text, std::string_view key,
                                                    const ElementSink& sink);
// The same for text that may not be valid UTF-8, as parse_lossy.
Result<Value, ParseError> parse_lossy_with_array_callback(std::string_view text, std::string_view key,
                                                          const ElementSink& sink);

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
