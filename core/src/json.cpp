/*
 * Turns JSON text into a tree of Value objects and writes such trees back as compact or indented
 * text. The parse functions run a Reader, a recursive descent over one shared index, and turn its
 * thrown Failed into a ParseError. Given a sink, the Reader hands out the elements of one array of
 * the root object as they are read, and a budget limits what the tree may hold. Writer appends to
 * one string and keeps a flag per open container, so its calls must come in document order.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text.hpp"

namespace lav::json {

// ---------------------------------------------------------------- values

double Value::number_as_f64() const {
  // Integers beyond 2^53 may be rounded here, since a double has 53 bits of precision.
  switch (kind()) {
    case Kind::UnsignedInt: return static_cast<double>(as_u64());
    case Kind::SignedInt: return static_cast<double>(as_i64());
    case Kind::Floating: return as_f64();
    default: LAV_CHECK(false, "number_as_f64 of a value that is not a number");
  }
  return 0;
}

// A linear scan that returns the first match. The reader keeps duplicate keys, so for
// {"a":1,"a":2} the result is 1. The pointer leads into this value's own storage and ends with it.
const Value* Value::find(std::string_view key) const noexcept {
  const Object* o = std::get_if<Object>(&v_);
  if (!o) return nullptr;
  for (const Member& m : *o)
    if (m.key == key) return &m.value;
  return nullptr;
}

const std::string* Value::find_string(std::string_view key) const noexcept {
  const Value* v = find(key);
  return (v && v->is_string()) ? &v->as_string() : nullptr;
}

// The reader stores every non-negative integer as unsigned, so both integer alternatives must be
// tried. A float never converts, not even 5.0, and an unsigned value above INT64_MAX gives
// nullopt.
std::optional<std::int64_t> Value::as_exact_i64() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

std::string ParseError::message() const {
  if (line == 0) return description;
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------- reader

namespace {

// Reasons for refusing a text. They stay inside the reader: callers receive only the wording that
// describe() gives.
enum class Code {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  ControlCharacter,
  KeyMustBeAString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimit,
  TooManyValues,
};

const char* describe(Code c) {
  switch (c) {
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofString: return "EOF while parsing a string";
    case Code::EofValue: return "EOF while parsing a value";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedSomeIdent: return "expected ident";
    case Code::ExpectedSomeValue: return "expected value";
    case Code::InvalidEscape: return "invalid escape";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeAString: return "key must be a string";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::RecursionLimit: return "recursion limit exceeded";
    case Code::TooManyValues:
      return "o JSON da exportação contém muito mais valores do que qualquer exportação real, fora das suas "
             "mensagens ou numa só mensagem";
  }
  return "";
}

struct Failed {};  // unwinds the recursive descent to parse()

// Serves a single text: the index, depth and counters are never reset. The text is viewed, not
// copied, so it must outlive the Reader, as must the key and the sink.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text.data()), n_(text.size()) {}
  Reader(std::string_view text, std::string_view key, const ElementSink& sink)
      : s_(text.data()), n_(text.size()), sink_key_(key), sink_(&sink), budget_(text.size() / 32 + kBudgetFloor) {}

  // One value, then nothing but whitespace; "1 2" is refused at the 2.
  Value document() {
    Value v = value();
    if (skip_ws() != kEof) fail_peek(Code::TrailingCharacters);
    return v;
  }

  ParseError error;

 private:
  static constexpr int kEof = -1;

  // The cast to unsigned char keeps a 0xFF byte apart from kEof, which a signed char would turn
  // into the same -1.
  int peek() const noexcept { return i_ < n_ ? static_cast<unsigned char>(s_[i_]) : kEof; }
  int skip_ws() noexcept {
    while (i_ < n_) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return kEof;
  }

  // A fault found after consuming input: the position is what was read.
  [[noreturn]] void fail_at(Code c, std::size_t index) {
    error.description = describe(c);
    std::size_t line = 1, start = 0;
    for (std::size_t k = 0; k < index; ++k)
      if (s_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    error.line = line;
    error.column = index - start;
    throw Failed{};
  }
  [[noreturn]] void fail(Code c) { fail_at(c, i_); }
  // A fault in the next character: the position includes it.
  [[noreturn]] void fail_peek(Code c) { fail_at(c, i_ + 1 < n_ ? i_ + 1 : n_); }

  // A value (or a member's key) about to join the tree being built. Past
  // the budget the text is refused, with no position: the fault is the
  // whole document's.
  void count() {
    // A plain parse has the largest possible budget, so this stops only texts read with a sink.
    if (++alive_ <= budget_) return;
    error.description = describe(Code::TooManyValues);
    error.line = 0;
    error.column = 0;
    throw Failed{};
  }

  Value value() {
    // Counted before it is read, so a container counts as well as its contents and an oversized
    // tree stops while it grows.
    count();
    int c = skip_ws();
    switch (c) {
      // The fail functions throw and never return, so this case does not run on into the next.
      case kEof: fail_peek(Code::EofValue);
      case 'n': ++i_; ident("ull"); return Value(nullptr);
      case 't': ++i_; ident("rue"); return Value(true);
      case 'f': ++i_; ident("alse"); return Value(false);
      // The minus is consumed first because number() steps back one byte to include it when told
      // the value is not positive.
      case '-': ++i_; return number(false);
      case '"': {
        ++i_;
        std::string s;
        string_body(s);
        return Value(std::move(s));
      }
      case '[': return array();
      case '{': return object();
      default:
        if (c >= '0' && c <= '9') return number(true);
        fail_peek(Code::ExpectedSomeValue);
    }
  }

  void ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      // A literal cut short, such as "tru", is an end of input; a wrong letter is consumed first
      // so that the position covers it.
      if (i_ >= n_) fail(Code::EofValue);
      char c = s_[i_++];
      if (c != *p) fail(Code::ExpectedSomeIdent);
    }
  }

  void enter() {
    // depth_ counts down from kMaxDepth, and the container that brings it to 0 is refused, so at
    // most kMaxDepth - 1 can be nested. This bounds the recursion of value(), array() and
    // object(). Both container readers add the level back at their closing bracket; after a
    // failure nobody does, as the Reader is finished.
    if (--depth_ == 0) fail_peek(Code::RecursionLimit);
  }

  Value array() {
    Array items;
    elements(false, [&items](Value&& v) { items.push_back(std::move(v)); });
    return Value(std::move(items));
  }

  // At the opening bracket, up to and including the closing one; each
  // element is handed over as soon as it is read. When `dropped`, each
  // element's tree is gone once handed over and no longer counts.
  template <class Each>
  void elements(bool dropped, Each&& each) {
    enter();
    ++i_;
    bool first = true;
    for (;;) {
      // The closing bracket is tested before anything else, which lets "[]" through. In "[,1]" the
      // comma falls to value(), which reports an expected value.
      int c = skip_ws();
      if (c == kEof) fail_peek(Code::EofList);
      if (c == ']') break;
      if (first) {
        first = false;
      } else if (c == ',') {
        ++i_;
        int d = skip_ws();
        // Looking past the comma here gives "[1,]" its own message instead of a general one from
        // value().
        if (d == ']') fail_peek(Code::TrailingComma);
        if (d == kEof) fail_peek(Code::EofValue);
      } else {
        fail_peek(Code::ExpectedListCommaOrEnd);
      }
      // The count is taken before the element and put back after it is handed over. With the root
      // object and its key counted, alive_ is 2; an element of five values raises it to 7, and it
      // then returns to 2. The budget thus has to cover only the largest element, not their sum.
      const std::size_t alive = alive_;
      each(value());
      if (dropped) alive_ = alive;
    }
    ++i_;
    ++depth_;
  }

  Value object() {
    enter();
    // True only for an object that is the outermost container: enter() has just taken the first
    // level. An object inside a root array is one level deeper, so its members never reach the
    // sink.
    const bool root = depth_ == kMaxDepth - 1;
    ++i_;
    Object members;
    bool first = true;
    for (;;) {
      int c = skip_ws();
      if (c == kEof) fail_peek(Code::EofObject);
      if (c == '}') break;
      if (first) {
        first = false;
        if (c != '"') fail_peek(Code::KeyMustBeAString);
      } else if (c == ',') {
        ++i_;
        int d = skip_ws();
        if (d == '}') fail_peek(Code::TrailingComma);
        if (d == kEof) fail_peek(Code::EofValue);
        if (d != '"') fail_peek(Code::KeyMustBeAString);
      } else {
        fail_peek(Code::ExpectedObjectCommaOrEnd);
      }
      ++i_;  // the opening quotation mark of the key
      // Keys count too, as each one is a string held in the tree.
      count();
      Member m;
      string_body(m.key);
      int d = skip_ws();
      if (d == kEof) fail_peek(Code::EofObject);
      if (d != ':') fail_peek(Code::ExpectedColon);
      ++i_;
      // A member with the key whose value is not an array is read like any other. Skipping
      // whitespace here is harmless because value() would skip it as well.
      if (root && sink_ && m.key == sink_key_ && skip_ws() == '[') {
        // Only the first such member goes to the sink; the readers look at
        // no other, so a later one is checked and dropped.
        if (!sink_used_)
          elements(true, [this](Value&& v) { (*sink_)(std::move(v)); });
        else
          elements(true, [](Value&&) {});
        // The member stays in the tree with an empty array, so find() still sees the key and its
        // type after the elements have gone to the sink.
        m.value = Value(Array{});
      } else {
        m.value = value();
      }
      // Set even if this first member was not an array. A later array under the same key is then
      // dropped, which agrees with find() returning the first member.
      if (root && sink_ && m.key == sink_key_) sink_used_ = true;
      members.push_back(std::move(m));
    }
    ++i_;
    ++depth_;
    return Value(std::move(members));
  }

  // After the opening quotation mark, up to and including the closing one.
  void string_body(std::string& out) {
    // Start of the bytes not yet copied. Plain stretches are appended in one piece, and only
    // quotes, backslashes and control characters interrupt them. Bytes from 0x80 up pass
    // unchanged; the lossy entry points see to valid UTF-8 beforehand.
    std::size_t run = i_;
    for (;;) {
      while (i_ < n_) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= n_) fail(Code::EofString);
      char c = s_[i_];
      out.append(s_ + run, i_ - run);
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '\\') {
        ++i_;
        escape(out);
        // The next stretch starts after the escape, whose decoded form is already in the output.
        run = i_;
        continue;
      }
      // Step over the control character so that the reported position includes it.
      ++i_;
      fail(Code::ControlCharacter);
    }
  }

  void escape(std::string& out) {
    if (i_ >= n_) fail(Code::EofString);
    char c = s_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case '/': out.push_back('/'); return;
      case 'b': out.push_back('\b'); return;
      case 'f': out.push_back('\f'); return;
      case 'n': out.push_back('\n'); return;
      case 'r': out.push_back('\r'); return;
      case 't': out.push_back('\t'); return;
      case 'u': break;
      default: fail(Code::InvalidEscape);
    }
    unsigned n = hex4();
    // A low surrogate has meaning only after a high one, so it cannot come first.
    if (n >= 0xDC00 && n <= 0xDFFF) fail(Code::LoneLeadingSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return;
    }
    if (i_ >= n_) fail(Code::EofString);
    if (s_[i_] != '\\') {
      ++i_;
      fail(Code::UnexpectedEndOfHexEscape);
    }
    ++i_;
    if (i_ >= n_) fail(Code::EofString);
    if (s_[i_] != 'u') {
      ++i_;
      fail(Code::UnexpectedEndOfHexEscape);
    }
    ++i_;
    unsigned n2 = hex4();
    if (n2 < 0xDC00 || n2 > 0xDFFF) fail(Code::LoneLeadingSurrogate);
    append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  }

  unsigned hex4() {
    // The index never passes n_, so the subtraction cannot wrap. With fewer than four bytes left,
    // the fault is placed at the end of the text.
    if (n_ - i_ < 4) {
      i_ = n_;
      fail(Code::EofString);
    }
    unsigned v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + static_cast<std::size_t>(k)];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        ok = false;
    }
    // All four bytes are consumed before a bad digit is reported, so the position falls after the
    // whole group.
    i_ += 4;
    if (!ok) fail(Code::InvalidEscape);
    return v;
  }

  // At the first digit (the minus sign, if any, already read).
  Value number(bool positive) {
    // The start includes the minus sign, because from_chars later reads the sign along with the
    // digits.
    std::size_t start = positive ? i_ : i_ - 1;
    if (i_ >= n_) fail(Code::EofValue);
    char c = s_[i_++];
    std::uint64_t sig = 0;
    bool big = false;  // too many digits for 64 bits
    if (c == '0') {
      int d = peek();
      // A leading zero must stand alone: "0" and "0.5" are numbers, "01" is not.
      if (d >= '0' && d <= '9') fail_peek(Code::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
      sig = static_cast<std::uint64_t>(c - '0');
      for (int d = peek(); d >= '0' && d <= '9'; d = peek()) {
        auto digit = static_cast<std::uint64_t>(d - '0');
        // Tests for overflow before multiplying. After 1844674407370955161, a final 5 still fits
        // and gives the 64-bit maximum, while a 6 makes the limit 1844674407370955160 and sets
        // big. The remaining digits are still consumed, and the number is then read as a double.
        if (!big && (sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)) big = true;
        if (!big) sig = sig * 10 + digit;
        ++i_;
      }
    } else {
      fail(Code::InvalidNumber);
    }
    std::size_t int_digits_end = i_;
    bool is_float = big;
    int d = peek();
    if (d == '.') {
      is_float = true;
      ++i_;
      // At least one digit must follow the point; "1." at the end of the text counts as cut short,
      // "1.x" as invalid.
      if (!(peek() >= '0' && peek() <= '9')) {
        if (peek() == kEof) fail_peek(Code::EofValue);
        fail_peek(Code::InvalidNumber);
      }
      while (peek() >= '0' && peek() <= '9') ++i_;
      d = peek();
    }
    if (d == 'e' || d == 'E') {
      is_float = true;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      // The exponent needs a digit as well, after its optional sign.
      if (i_ >= n_) fail(Code::EofValue);
      char e = s_[i_++];
      if (e < '0' || e > '9') fail(Code::InvalidNumber);
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!is_float) {
      // Integers without a sign stay unsigned whatever their size. The negative limit below is one
      // more than INT64_MAX, so -9223372036854775808 remains an integer: 0 - sig wraps in unsigned
      // arithmetic, and the cast gives the negative value.
      if (positive) return Value(sig);
      // -0 and values below the signed range are floats.
      if (sig != 0 && sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return Value(static_cast<std::int64_t>(0 - sig));
      // Negating the double, not the integer, is what keeps the sign of -0.
      return Value(-static_cast<double>(sig));
    }
    double v = 0;
    // The grammar is already checked and the range ends at i_, so the end pointer tells nothing
    // new. from_chars also ignores the locale, so the decimal separator is always a point.
    auto [ptr, ec] = std::from_chars(s_ + start, s_ + i_, v);
    (void)ptr;
    // from_chars gives the same error for too large and too small and leaves v untouched. 1e400 is
    // refused here, while 1e-400 becomes 0.
    if (ec == std::errc::result_out_of_range) {
      // Overflow is an error; underflow reads as zero.
      if (magnitude_at_least_one(start, int_digits_end)) fail(Code::NumberOutOfRange);
      v = positive ? 0.0 : -0.0;
    } else if (std::isinf(v)) {
      fail(Code::NumberOutOfRange);
    }
    return Value(v);
  }

  // Whether a number text that from_chars found out of range is too large
  // (rather than too small): its decimal exponent is positive.
  bool magnitude_at_least_one(std::size_t start, std::size_t int_end) const {
    // Estimates where the first significant digit lies. 1e400 has one integer digit, giving 1 +
    // 400 = 401, too large; 0.001e-400 has two zeros after the point, giving -2 - 400 = -402, too
    // small. A rough figure is enough, since out-of-range values lie far from 1 on either side.
    std::size_t k = start;
    if (s_[k] == '-') ++k;
    long long int_digits = (s_[k] == '0') ? 0 : static_cast<long long>(int_end - k);
    long long leading_frac_zeros = 0;
    std::size_t j = int_end;
    if (int_digits == 0 && j < i_ && s_[j] == '.') {
      ++j;
      while (j < i_ && s_[j] == '0') {
        ++leading_frac_zeros;
        ++j;
      }
    }
    long long exp = 0;
    bool neg = false;
    for (std::size_t m = int_end; m < i_; ++m) {
      if (s_[m] == 'e' || s_[m] == 'E') {
        ++m;
        if (s_[m] == '-') {
          neg = true;
          ++m;
        } else if (s_[m] == '+') {
          ++m;
        }
        // Digits stop adding up once the exponent reaches a billion, so a very long exponent
        // cannot overflow; by then the sign alone decides.
        for (; m < i_; ++m)
          if (exp < 1'000'000'000) exp = exp * 10 + (s_[m] - '0');
        break;
      }
    }
    if (neg) exp = -exp;
    long long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
    return magnitude > 0;
  }

  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  // Levels left, not levels used.
  int depth_ = kMaxDepth;
  std::string_view sink_key_;
  const ElementSink* sink_ = nullptr;
  bool sink_used_ = false;  // a member of the root with the key was read
  // The values and keys in the tree being built, and how many it may hold
  // when elements go to a sink: a real export keeps few outside the one
  // element being read, while its text grows with its messages. A tree of
  // that many costs a few times the text at most.
  static constexpr std::size_t kBudgetFloor = std::size_t{1} << 16;
  std::size_t alive_ = 0;
  // No limit unless the sink constructor sets one: a text of 3,200,000 bytes gets 100,000 plus the
  // floor of 65,536.
  std::size_t budget_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace

Result<Value, ParseError> parse(std::string_view text) {
  Reader r(text);
  // Only Failed is caught, so other exceptions, such as a failed allocation, reach the caller.
  try {
    return r.document();
  } catch (const Failed&) {
    return fail(std::move(r.error));
  }
}

Result<Value, ParseError> parse_lossy(std::string_view text) {
  // Valid text is parsed in place without a copy. Otherwise positions in an error refer to the
  // repaired text, whose byte columns may differ from those of the input.
  if (is_valid_utf8(text)) return parse(text);
  return parse(decode_utf8_lossy(text, false));
}

Result<Value, ParseError> parse_with_array_callback(std::string_view text, std::string_view key,
                                                    const ElementSink& sink) {
  // The sink receives elements before the rest of the text has been checked. A caller can
  // therefore get an error after elements were already delivered, and must be ready to discard
  // them.
  Reader r(text, key, sink);
  try {
    return r.document();
  } catch (const Failed&) {
    return fail(std::move(r.error));
  }
}

Result<Value, ParseError> parse_lossy_with_array_callback(std::string_view text, std::string_view key,
                                                          const ElementSink& sink) {
  if (is_valid_utf8(text)) return parse_with_array_callback(text, key, sink);
  // The repaired copy is a temporary that lives until the call returns, long enough for the Reader
  // that views it.
  return parse_with_array_callback(decode_utf8_lossy(text, false), key, sink);
}

std::string describe_found(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UnsignedInt: return "integer `" + std::to_string(v.as_u64()) + "`";
    case Kind::SignedInt: return "integer `" + std::to_string(v.as_i64()) + "`";
    case Kind::Floating: {
      // Written by append_f64, so a float holding 2 reads as `2.0` and stays distinct from the
      // integer `2`.
      std::string s = "floating point `";
      append_f64(s, v.as_f64());
      return s + "`";
    }
    case Kind::String: {
      std::string s = "string ";
      s.push_back('"');
      s += v.as_string();
      s.push_back('"');
      return s;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "";
}

std::string invalid_type(const Value& v, std::string_view wanted) {
  // For the value true and the wanted text "a string" this gives: invalid type: boolean `true`,
  // expected a string.
  std::string s = "invalid type: " + describe_found(v) + ", expected ";
  s.append(wanted);
  return s;
}

// ---------------------------------------------------------------- writer

namespace {

// Lays out shortest digits the way the records expect: plain decimals for
// moderate exponents, "1e30" and "1.5e-7" beyond.
void layout_shortest(std::string& out, const char* sci, std::size_t len, int max_int_digits, int min_frac_exp) {
  // sci is "[-]d[.ddd]e[+-]xx" from to_chars.
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    ++i;
  }
  // The digits without their point. The shortest form of a double has at most 17, so the buffer
  // has room to spare.
  char digits[32];
  int nd = 0;
  for (; i < len && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digits[nd++] = sci[i];
  int e10 = 0;
  // from_chars does not accept a plus sign, so it is skipped; a minus is read as part of the
  // exponent.
  std::from_chars(sci + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci + len, e10);
  // 1200 arrives as "1.2e+03": the digits are "12", nd is 2, kk is 4 and k is 2, the number of
  // zeros to add.
  int kk = e10 + 1;  // position of the decimal point relative to the digits
  int k = kk - nd;
  if (k >= 0 && kk <= max_int_digits) {
    // A whole number keeps ".0", so 1200 becomes "1200.0" and is read back as a float, not an
    // integer.
    out.append(digits, static_cast<std::size_t>(nd));
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= max_int_digits) {
    // The point falls inside the digits: 12.5 has the digits "125" and kk 2.
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(nd - kk));
  } else if (kk > min_frac_exp && kk <= 0) {
    // 0.00125 has the digits "125" and kk -2, so two zeros go between the point and the digits.
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(nd));
  } else {
    // For 1.5e-7 kk is -6, which is below both callers' ranges; the exponent is written as kk - 1,
    // giving "1.5e-7".
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(nd - 1));
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
}

}  // namespace

void append_f32(std::string& out, float v) {
  // JSON has no form for NaN or infinity, so they become null and do not come back as numbers.
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  // Converting the float itself gives the shortest digits for a float: 0.1f yields "0.1", where
  // widening to double first would yield 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  layout_shortest(out, buf, static_cast<std::size_t>(r.ptr - buf), 13, -6);
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  // Plain decimals reach 16 integer digits: 1e15 is written out in full and 1e16 as "1e16". On the
  // small side 0.00001 stays plain and 0.000001 becomes "1e-6".
  layout_shortest(out, buf, static_cast<std::size_t>(r.ptr - buf), 16, -5);
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Only these bytes must be escaped. All others, including UTF-8 sequences, wait in the current
    // stretch and are copied together.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Every key and value passes through here first. A value after a key needs no separator, as key()
// has already placed the comma and indentation. Elsewhere the flag on top of the stack tells
// whether the container already holds an item.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value outside any container gets no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (pretty_) {
    out_.push_back('\n');
    out_.append(2 * has_items_.size(), ' ');
  }
}

void Writer::open(char c) {
  // Must come before the push, so that the comma and indentation belong to the parent container
  // and not to the new one.
  before_value();
  out_.push_back(c);
  has_items_.push_back(false);
}

void Writer::close(char c) {
  // Catches a surplus close and a key left without its value. Matching the kind of bracket is up
  // to the caller.
  LAV_CHECK(!has_items_.empty() && !after_key_, "JSON writer: close without an open container");
  bool had = has_items_.back();
  has_items_.pop_back();
  // The level is already popped, so the bracket lines up with the line that opened it. An empty
  // container has no items and stays "{}" or "[]" on one line.
  if (pretty_ && had) {
    out_.push_back('\n');
    out_.append(2 * has_items_.size(), ' ');
  }
  out_.push_back(c);
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}
Writer& Writer::u64(std::uint64_t v) {
  before_value();
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
  return *this;
}
Writer& Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
  return *this;
}
Writer& Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
  return *this;
}
Writer& Writer::begin_object() {
  open('{');
  return *this;
}
Writer& Writer::key(std::string_view k) {
  LAV_CHECK(!after_key_, "JSON writer: two keys in a row");
  before_value();
  append_escaped(out_, k);
  out_.append(pretty_ ? ": " : ":");
  // Tells before_value() to let the next value follow directly: key a, 1, key b, 2 gives
  // {"a":1,"b":2} in compact form.
  after_key_ = true;
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[');
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::value(const Value& v) {
  // Recurses once per nesting level, so stack use follows the depth of the tree. Member order and
  // duplicate keys are written as stored.
  switch (v.kind()) {
    case Kind::Null: return null();
    case Kind::Boolean: return boolean(v.as_bool());
    case Kind::UnsignedInt: return u64(v.as_u64());
    case Kind::SignedInt: return i64(v.as_i64());
    case Kind::Floating: return f64(v.as_f64());
    case Kind::String: return string(v.as_string());
    case Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      return end_array();
    case Kind::Object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
  return *this;
}

std::string to_compact(const Value& v) {
  Writer w(false);
  w.value(v);
  return w.take();
}

std::string to_pretty(const Value& v) {
  // With two spaces per level, the array [1,2] takes four lines: the opening bracket, "  1,", "
  // 2" and the closing bracket.
  Writer w(true);
  w.value(v);
  return w.take();
}

}  // namespace lav::json
