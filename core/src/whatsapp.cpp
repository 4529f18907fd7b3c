#include "core/whatsapp.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/check.hpp"
#include "platform/cpu.hpp"
#include "core/media_kind.hpp"
#include "core/participants.hpp"
#include "core/text.hpp"

namespace lav {

namespace {

// ---------------------------------------------------------------------------
// Direction marks

// Length of the direction mark that starts at s[i], or 0.
inline std::size_t direction_mark_at(std::string_view s, std::size_t i) noexcept {
  if (i + 2 >= s.size() || s[i] != '\xE2') return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;  // U+200E/F, U+202A-E
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;                                   // U+2066-9
  return 0;
}

// Position of the first direction mark, or npos.
std::size_t find_direction_mark(std::string_view s, std::size_t from = 0) noexcept {
  while (from < s.size()) {
    const void* p = std::memchr(s.data() + from, '\xE2', s.size() - from);
    if (!p) return std::string_view::npos;
    const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
    if (direction_mark_at(s, i)) return i;
    from = i + 1;
  }
  return std::string_view::npos;
}

// The text without direction marks, in `buf` when there were any.
std::string_view without_direction_marks(std::string_view s, std::string& buf) {
  std::size_t i = find_direction_mark(s);
  if (i == std::string_view::npos) return s;
  buf.assign(s.substr(0, i));
  while (i < s.size()) {
    const std::size_t n = direction_mark_at(s, i);
    if (n) {
      i += n;
      continue;
    }
    const std::size_t next = find_direction_mark(s, i);
    const std::size_t stop = next == std::string_view::npos ? s.size() : next;
    buf.append(s.substr(i, stop - i));
    i = stop;
  }
  return buf;
}

// ---------------------------------------------------------------------------
// Date and time

// What a format needs of a text it can read whole: no field reads ",", ":"
// or a letter, so the text must hold the format's comma, its number of
// colons, and end in a meridiem exactly when the format ends with "%p".
struct FormatNeeds {
  bool comma;
  int colons;
  bool meridiem;
};
constexpr FormatNeeds needs_of(std::string_view f) noexcept {
  FormatNeeds n{false, 0, f.ends_with("%p")};
  for (const char c : f) {
    if (c == ',') n.comma = true;
    if (c == ':') ++n.colons;
  }
  return n;
}

constexpr std::array<std::string_view, 12> kFormats{
    "%d/%m/%Y, %H:%M:%S", "%d/%m/%Y, %H:%M",       "%d/%m/%y, %H:%M:%S",    "%d/%m/%y, %H:%M",
    "%d/%m/%Y %H:%M:%S",  "%d/%m/%Y %H:%M",        "%d/%m/%y %H:%M:%S",     "%d/%m/%y %H:%M",
    "%d/%m/%Y, %I:%M:%S %p", "%d/%m/%Y, %I:%M %p", "%d/%m/%y, %I:%M:%S %p", "%d/%m/%y, %I:%M %p",
};

constexpr std::array<FormatNeeds, kFormats.size()> kFormatNeeds = [] {
  std::array<FormatNeeds, kFormats.size()> a{};
  for (std::size_t k = 0; k < kFormats.size(); ++k) a[k] = needs_of(kFormats[k]);
  return a;
}();

struct Meridiem {
  std::string_view suffix;
  std::string_view replacement;
};
constexpr std::array<Meridiem, 8> kMeridiems{{
    {"a. m.", "AM"},
    {"a.m.", "AM"},
    {"a. m", "AM"},
    {"am", "AM"},
    {"p. m.", "PM"},
    {"p.m.", "PM"},
    {"p. m", "PM"},
    {"pm", "PM"},
}};

void skip_white_space(std::string_view s, std::size_t& i) noexcept {
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c != ' ' && (c < '\t' || c > '\r')) return;
      ++i;
      continue;
    }
    std::size_t j = i;
    if (!is_white_space(next_code_point(s, j))) return;
    i = j;
  }
}

enum class DayOrder { DayFirst, MonthFirst };

// What a date text holds when one of the formats reads it whole: its first
// two fields, the day and the month in day-first order.
struct DateShape {
  bool read = false;
  int first = 0, second = 0;
};

struct Fields {
  int day = 0, month = 0, year = 0, hour = 0, hour12 = 0, minute = 0, second = 0;
  int meridiem = -1;  // 0 AM, 1 PM
};

// Reads `s` whole through one strftime-style format of the table above.
bool read_format(std::string_view fmt, std::string_view s, Fields& f) noexcept {
  std::size_t i = 0;
  for (std::size_t k = 0; k < fmt.size(); ++k) {
    const char c = fmt[k];
    if (c == ' ') {
      skip_white_space(s, i);
      continue;
    }
    if (c != '%') {
      if (i >= s.size() || s[i] != c) return false;
      ++i;
      continue;
    }
    const char conversion = fmt[++k];
    skip_white_space(s, i);
    if (conversion == 'p') {
      if (s.size() - i < 2) return false;
      const std::string_view w = s.substr(i, 2);
      if (iequals(w, "AM"))
        f.meridiem = 0;
      else if (iequals(w, "PM"))
        f.meridiem = 1;
      else
        return false;
      i += 2;
      continue;
    }
    const std::size_t max_digits = conversion == 'Y' ? 4 : 2;
    const std::size_t min_digits = conversion == 'Y' ? 3 : 1;
    std::size_t n = 0;
    int v = 0;
    while (n < max_digits && i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    if (n < min_digits) return false;
    switch (conversion) {
      case 'd': f.day = v; break;
      case 'm': f.month = v; break;
      case 'Y': f.year = v; break;
      case 'y': f.year = v < 70 ? 2000 + v : 1900 + v; break;
      case 'H': f.hour = v; break;
      case 'I':
        if (v < 1 || v > 12) return false;
        f.hour12 = v;
        break;
      case 'M': f.minute = v; break;
      case 'S': f.second = v; break;
      default: LAV_CHECK(false, "unknown date field in a WhatsApp format");
    }
  }
  if (i != s.size()) return false;
  if (f.meridiem >= 0) f.hour = f.hour12 % 12 + (f.meridiem == 1 ? 12 : 0);
  return true;
}

// Trims Unicode white space; a text whose ends are ASCII and no white space
// (the common case) is answered without decoding.
inline bool ascii_solid(char c) noexcept {
  return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r');
}
inline std::string_view quick_trim(std::string_view s) noexcept {
  if (s.empty()) return s;
  if (!ascii_solid(s.front())) s = trim_start(s);
  if (!s.empty() && !ascii_solid(s.back())) s = trim_end(s);
  return s;
}
inline std::string_view quick_trim_end(std::string_view s) noexcept {
  if (!s.empty() && ascii_solid(s.back())) return s;
  return trim_end(s);
}

// The text with direction marks removed, U+202F and U+00A0 as blanks and
// every pair of blanks as one, in `buf`.
std::string_view normalise_blanks(std::string_view text, std::string& buf) {
  buf.clear();
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      buf.push_back(c);
      ++i;
    } else if (const std::size_t n = direction_mark_at(text, i)) {
      i += n;
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && text[i + 2] == '\xAF') {
      buf.push_back(' ');
      i += 3;
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      buf.push_back(' ');
      i += 2;
    } else {
      buf.push_back(c);
      ++i;
    }
  }
  // Two blanks in a row become one, over non-overlapping pairs.
  if (buf.find("  ") != std::string::npos) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < buf.size();) {
      if (buf[r] == ' ' && r + 1 < buf.size() && buf[r + 1] == ' ') {
        buf[w++] = ' ';
        r += 2;
      } else {
        buf[w++] = buf[r++];
      }
    }
    buf.resize(w);
  }

  return buf;
}

// The first format that reads the whole normalised text, its first field
// taken as the day or as the month. `shape`, when given, is told whether a
// format read the text and what its first two fields hold, whether or not
// they make a date.
std::optional<LocalDateTime> read_formats(std::string_view t, DayOrder order, DateShape* shape) noexcept {
  FormatNeeds have{false, 0, t.size() >= 2 && (t.back() == 'M' || t.back() == 'm')};
  for (const char c : t) {
    if (c == ',') have.comma = true;
    if (c == ':') ++have.colons;
  }
  for (std::size_t k = 0; k < kFormats.size(); ++k) {
    const std::string_view fmt = kFormats[k];
    const FormatNeeds& need = kFormatNeeds[k];
    if (need.comma != have.comma || need.colons != have.colons || need.meridiem != have.meridiem) continue;
    Fields f;
    if (!read_format(fmt, t, f)) continue;
    if (shape) *shape = DateShape{true, f.day, f.month};
    if (order == DayOrder::MonthFirst) std::swap(f.day, f.month);
    return LocalDateTime::from_parts(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day),
                                     static_cast<unsigned>(f.hour), static_cast<unsigned>(f.minute),
                                     static_cast<unsigned>(f.second));
  }
  return std::nullopt;
}

// parse_whatsapp_datetime with a scratch buffer the caller keeps, in either
// order of day and month.
std::optional<LocalDateTime> parse_datetime_with(std::string_view text, std::string& buf,
                                                 DayOrder order = DayOrder::DayFirst, DateShape* shape = nullptr) {
  // Direction marks out, U+202F and U+00A0 become blanks, double blanks
  // single; a plain ASCII text without double blanks needs none of it.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
                     text.find("  ") == std::string_view::npos;
  std::string_view t = plain ? text : normalise_blanks(text, buf);
  t = quick_trim(t);
  // Meridiem spellings become "AM" and "PM"; every spelling ends in "." or "m".
  bool copied = false;
  const bool may_have_meridiem = !t.empty() && (t.back() == '.' || t.back() == 'm' || t.back() == 'M');
  for (const auto& m : kMeridiems) {
    if (!may_have_meridiem) break;
    if (iends_with(t, m.suffix)) {
      if (!copied) {
        if (plain) {
          buf.assign(t);
        } else {  // t lies within buf
          const auto skip = static_cast<std::size_t>(t.data() - buf.data());
          buf.resize(skip + t.size());
          buf.erase(0, skip);
        }
        copied = true;
      }
      buf.resize(buf.size() - m.suffix.size());
      buf.append(m.replacement);
      t = buf;
    }
  }
  t = quick_trim(t);
  return read_formats(t, order, shape);
}

// ---------------------------------------------------------------------------
// Line patterns

constexpr std::string_view kBracketed = R"(^\[(?P<dt>[^\]]+)\]\s*(?P<rest>.*)$)";
constexpr std::string_view kDash =
    R"(^(?P<dt>\d{1,2}/\d{1,2}/\d{2,4},?\s+\d{1,2}:\d{2}(?::\d{2})?(?:\s*[APap]\.?\s?[Mm]\.?)?)\s+-\s+(?P<rest>.*)$)";

// One compiled line pattern with the numbers of its groups `dt` and `rest`.
class LinePattern {
 public:
  explicit LinePattern(std::string_view pattern) {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    LAV_CHECK(cc, "out of memory compiling a WhatsApp line pattern");
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &err,
                          &off, cc);
    pcre2_compile_context_free(cc);
    LAV_CHECK(code_, "a WhatsApp line pattern does not compile");
    // The JIT only speeds matching up; without it the interpreter answers the same.
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    dt_ = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>("dt"));
    rest_ = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>("rest"));
    LAV_CHECK(dt_ > 0 && rest_ > 0, "a WhatsApp line pattern lacks its named groups");
  }
  ~LinePattern() { pcre2_code_free(code_); }
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  const pcre2_code* code() const noexcept { return code_; }
  int dt() const noexcept { return dt_; }
  int rest() const noexcept { return rest_; }

 private:
  pcre2_code* code_ = nullptr;
  int dt_ = 0;
  int rest_ = 0;
};

// Compiled once per process; the compiled code is only read by matching,
// which is safe from several threads at once.
const LinePattern& bracketed_pattern() {
  static const LinePattern p(kBracketed);
  return p;
}
const LinePattern& dash_pattern() {
  static const LinePattern p(kDash);
  return p;
}

// Per-call match state of one pattern.
class Matcher {
 public:
  explicit Matcher(const LinePattern& p) : p_(p), md_(pcre2_match_data_create_from_pattern(p.code(), nullptr)) {
    LAV_CHECK(md_, "out of memory for WhatsApp match data");
  }
  ~Matcher() { pcre2_match_data_free(md_); }
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Matches the whole line, which must be valid UTF-8.
  bool match(std::string_view line, std::string_view& dt, std::string_view& rest) {
    const int rc = pcre2_match(p_.code(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                               PCRE2_NO_UTF_CHECK, md_, nullptr);
    if (rc < 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
    dt = group(line, ov, p_.dt());
    rest = group(line, ov, p_.rest());
    return true;
  }

 private:
  static std::string_view group(std::string_view s, const PCRE2_SIZE* ov, int n) {
    const PCRE2_SIZE b = ov[2 * n], e = ov[2 * n + 1];
    if (b == PCRE2_UNSET) return {};
    return s.substr(b, e - b);
  }
  const LinePattern& p_;
  pcre2_match_data* md_;
};

// ---------------------------------------------------------------------------
// Body markers

constexpr std::array<std::string_view, 5> kOmittedPlaceholders{
    "<midia omitida>", "<media omitted>", "<m\u00eddia omitida>", "<multim\u00eddia omitido>",
    "<arquivo de m\u00eddia oculto>",
};
constexpr std::array<std::string_view, 17> kMediaWords{
    "\u00e1udio", "audio", "voz",     "imagem", "image", "foto",  "v\u00eddeo",   "video", "figurinha",
    "sticker",    "gif",   "documento", "document", "m\u00eddia", "midia", "media", "arquivo",
};
constexpr std::array<std::string_view, 6> kOmittedWords{"omitido", "omitida", "ocultado", "ocultada", "oculto", "oculta"};

struct KindWords {
  std::array<std::string_view, 3> words;
  MediaKind kind;
};
constexpr std::array<KindWords, 6> kOmittedKinds{{
    {{"\u00e1udio", "audio", "voz"}, MediaKind::voice_note},
    {{"imagem", "image", "foto"}, MediaKind::image},
    {{"v\u00eddeo", "video", ""}, MediaKind::video},
    {{"figurinha", "sticker", ""}, MediaKind::sticker},
    {{"gif", "", ""}, MediaKind::gif},
    {{"document", "", ""}, MediaKind::document},
}};

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) noexcept {
  for (const auto w : list)
    if (s == w) return true;
  return false;
}

// A body (ASCII-lower-cased) that stands for media the export left out: one
// of WhatsApp's placeholders, or a media word, one blank and an "omitted"
// word, optionally inside "<" (or the single angle quote "‹" that
// Android writes) and ">". A message that merely mentions an omission ("a
// cláusula foi omitida") is ordinary text.
bool is_omitted_media(std::string_view lower) noexcept {
  if (is_one_of(lower, kOmittedPlaceholders)) return true;
  std::string_view inner = lower;
  if (!inner.empty() && inner.back() == '>') {
    if (inner.starts_with('<'))
      inner = inner.substr(1, inner.size() - 2);
    else if (inner.starts_with("\u2039"))
      inner = inner.substr(3, inner.size() - 4);
  }
  const auto sp = inner.find(' ');
  if (sp == std::string_view::npos) return false;
  return is_one_of(inner.substr(0, sp), kMediaWords) && is_one_of(inner.substr(sp + 1), kOmittedWords);
}

MediaKind omitted_media_kind(std::string_view lower) noexcept {
  for (const auto& g : kOmittedKinds)
    for (const auto w : g.words)
      if (!w.empty() && lower.find(w) != std::string_view::npos) return g.kind;
  return MediaKind::other;
}

std::optional<std::string> caption_of(std::string_view s) {
  s = quick_trim(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

MediaRef attached(std::string_view filename, std::optional<std::string> caption) {
  MediaRef m;
  m.filename = std::string(quick_trim(filename));
  m.kind = media_kind_from_filename(m.filename);
  m.caption = std::move(caption);
  m.omitted = false;
  return m;
}

// The content of a trimmed message body.
MessageContent body_content(std::string_view body, std::string& lower_buf) {
  for (const std::string_view prefix : {std::string_view("<anexado:"), std::string_view("<attached:")}) {
    if (body.starts_with(prefix)) {
      const std::string_view after = body.substr(prefix.size());
      const auto gt = after.find('>');
      if (gt != std::string_view::npos) return attached(after.substr(0, gt), caption_of(after.substr(gt + 1)));
    }
  }
  // Every attachment marker ends in ")".
  if (!body.empty() && body.back() == ')') {
    for (const std::string_view marker : {std::string_view("(arquivo anexado)"), std::string_view("(file attached)"),
                                          std::string_view("(archivo adjunto)")}) {
      if (iends_with(body, marker)) return attached(body.substr(0, body.size() - marker.size()), std::nullopt);
    }
  }
  // Placeholders are short; a long body is never one, so it is not folded.
  constexpr std::size_t kLongestPlaceholder = 32;
  if (body.size() <= kLongestPlaceholder) {
    lower_buf.assign(body);
    for (char& c : lower_buf) c = ascii_lower(c);
    if (is_omitted_media(lower_buf)) {
      MediaRef m;
      m.kind = omitted_media_kind(lower_buf);
      m.omitted = true;
      return m;
    }
  }
  return TextContent{std::string(body)};
}

}  // namespace

std::string strip_direction_marks(std::string_view text) {
  std::string buf;
  const std::string_view out = without_direction_marks(text, buf);
  if (out.data() == text.data()) return std::string(text);
  return buf;
}

std::optional<LocalDateTime> parse_whatsapp_datetime(std::string_view text) {
  std::string buf;
  return parse_datetime_with(text, buf);
}

void append_continuation(Message& message, std::string_view line) {
  if (auto* t = std::get_if<TextContent>(&message.content)) {
    t->text.push_back('\n');
    t->text.append(line);
  } else if (auto* s = std::get_if<SystemContent>(&message.content)) {
    s->text.push_back('\n');
    s->text.append(line);
  } else {
    auto& m = std::get<MediaRef>(message.content);
    if (!m.caption) {
      m.caption = std::string(line);
    } else {
      if (!m.caption->empty()) m.caption->push_back('\n');
      m.caption->append(line);
    }
  }
}


namespace {

// ---------------------------------------------------------------------------
// The date prefix read by hand

// How a line is read: `quick` reads the common prefixes by hand and leaves
// every other line to the patterns; `patterns` sends every line through the
// regular expressions and the format table. Both give the same result.
enum class LineReading { quick, patterns };

// The fields of a date prefix in the order written, before the day and the
// month are put in the file's order.
struct PrefixFields {
  int first = 0, second = 0, year = 0, hour = 0, minute = 0, seconds = 0;
};


// Reads the date and time at s[i] in the one spelling that the common line
// shapes share: "D/M/Y[,] H:MM[:SS]" with one ASCII blank between date and
// time, the year of two to four digits, and a clock of 24 hours, or of 12
// with one blank or U+202F (when `narrow_blank`) and "AM"/"PM" after a
// comma. Anything else is left to the format table: the answer is false,
// never a different reading. On success `i` is past the text read, which
// the format table reads to the same fields.
inline bool is_digit_at(const char* p) noexcept { return static_cast<unsigned char>(*p - '0') < 10; }

// One or two ASCII digits and then `sep`, at p.
inline bool field_then(const char*& p, const char* e, char sep, int& v) noexcept {
  if (e - p >= 3 && is_digit_at(p) && is_digit_at(p + 1) && p[2] == sep) {
    v = (p[0] - '0') * 10 + (p[1] - '0');
    p += 3;
    return true;
  }
  if (e - p >= 2 && is_digit_at(p) && p[1] == sep) {
    v = p[0] - '0';
    p += 2;
    return true;
  }
  return false;
}

// Exactly two ASCII digits at p, not followed by a third.
inline bool two_digits(const char*& p, const char* e, int& v) noexcept {
  if (e - p < 2 || !is_digit_at(p) || !is_digit_at(p + 1) || (e - p > 2 && is_digit_at(p + 2))) return false;
  v = (p[0] - '0') * 10 + (p[1] - '0');
  p += 2;
  return true;
}

bool read_quick_date(std::string_view s, std::size_t& at, bool narrow_blank, PrefixFields& f) noexcept {
  const char* p = s.data() + at;
  const char* const e = s.data() + s.size();
  if (!field_then(p, e, '/', f.first) || !field_then(p, e, '/', f.second)) return false;
  // Two to four digits of year; a fifth is no year of the dash pattern.
  int year_digits = 0;
  f.year = 0;
  while (year_digits < 4 && p < e && is_digit_at(p)) f.year = f.year * 10 + (*p++ - '0'), ++year_digits;
  if (year_digits < 2) return false;
  const bool comma = p < e && *p == ',';
  if (comma) ++p;
  if (p == e || *p++ != ' ') return false;
  if (!field_then(p, e, ':', f.hour) || !two_digits(p, e, f.minute)) return false;
  f.seconds = 0;
  if (p < e && *p == ':') {
    ++p;
    if (!two_digits(p, e, f.seconds)) return false;
  }
  std::ptrdiff_t blank = 0;
  if (p < e && *p == ' ')
    blank = 1;
  else if (narrow_blank && e - p >= 3 && p[0] == '\xE2' && p[1] == '\x80' && p[2] == '\xAF')
    blank = 3;
  if (blank && e - p > blank + 1 && (p[blank] == 'A' || p[blank] == 'P') && p[blank + 1] == 'M') {
    // The 12-hour formats all have the comma and an hour from 1 to 12.
    if (!comma || f.hour < 1 || f.hour > 12) return false;
    f.hour = f.hour % 12 + (p[blank] == 'P' ? 12 : 0);
    p += blank + 2;
  }
  if (year_digits == 2) f.year = f.year < 70 ? 2000 + f.year : 1900 + f.year;
  at = static_cast<std::size_t>(p - s.data());
  return true;
}

// What a date prefix read by hand gives: the same as parse_datetime_with on
// the same text, its shape included.
std::optional<LocalDateTime> quick_date_value(const PrefixFields& f, DayOrder order, DateShape& shape) noexcept {
  shape = DateShape{true, f.first, f.second};
  int day = f.first, month = f.second;
  if (order == DayOrder::MonthFirst) std::swap(day, month);
  return LocalDateTime::from_parts(f.year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                                   static_cast<unsigned>(f.hour), static_cast<unsigned>(f.minute),
                                   static_cast<unsigned>(f.seconds));
}

// A line of the bracketed style, matched by hand: the pattern's `dt` is all
// up to the first "]" (at least one character), and `rest` begins after it.
// White space at the start of `rest` is trimmed by every use of it, so it is
// left in.
inline bool match_bracketed(std::string_view line, std::string_view& dt, std::string_view& rest) noexcept {
  if (line.size() < 3 || line[0] != '[') return false;
  const void* p = std::memchr(line.data() + 1, ']', line.size() - 1);
  if (!p) return false;
  const auto close = static_cast<std::size_t>(static_cast<const char*>(p) - line.data());
  if (close == 1) return false;
  dt = line.substr(1, close - 1);
  rest = line.substr(close + 1);
  return true;
}

// A line of the dash style in its common shape, "D/M/Y[,] H:MM[:SS][ AM] - ",
// read by hand; false leaves the line to the pattern.
inline bool quick_dash(std::string_view line, PrefixFields& f, std::string_view& rest) noexcept {
  std::size_t i = 0;
  if (!read_quick_date(line, i, false, f)) return false;
  if (line.size() - i < 3 || line[i] != ' ' || line[i + 1] != '-' || line[i + 2] != ' ') return false;
  rest = line.substr(i + 3);
  return true;
}

// The bracketed date read by hand when it has the common shape and nothing
// after it.
inline bool quick_bracketed_date(std::string_view dt, PrefixFields& f) noexcept {
  std::size_t i = 0;
  return read_quick_date(dt, i, true, f) && i == dt.size();
}

// Position of the first ": " in s, or npos.
inline std::size_t find_colon_blank(std::string_view s) noexcept {
  std::size_t from = 0;
  while (from + 1 < s.size()) {
    const void* p = std::memchr(s.data() + from, ':', s.size() - 1 - from);
    if (!p) break;
    const auto i = static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
    if (s[i + 1] == ' ') return i;
    from = i + 1;
  }
  return std::string_view::npos;
}

// What one piece of the chat text gives: the continuation lines it begins
// with (they belong to the message before the piece), its messages and the
// participants of its authors; and what the checks of the whole text need:
// its number of lines, whether any line holds more than white space, the
// first line (counted from 1 within the piece) that has the shape of a
// message line but whose date cannot be read, and whether a date-shaped
// line has a first or a second field above 12.
struct Piece {
  std::string leading;  // the lines joined by line feeds, one text for all
  std::size_t leading_lines = 0;
  std::vector<Message> messages;
  ParticipantMap participants;
  std::size_t lines = 0;
  bool has_text = false;
  std::size_t unreadable_line = 0;
  bool first_over_12 = false;
  bool second_over_12 = false;
};

// Reads the lines of one piece of the text that begins at a line start
// (`at_start` for the text's first piece). Invalid UTF-8 is decoded with
// U+FFFD replacements first; a byte-order mark is dropped only at the very
// start of the text, as decode_utf8_lossy does. Continuation lines before
// the piece's first message are kept in `leading` when `keep_leading`, else
// dropped.
void read_piece(std::string_view text, bool at_start, bool keep_leading, DayOrder order, LineReading reading,
                Piece& out) {
  // Each line is checked as it is read, while its bytes are at hand; a line
  // feed is never part of a multi-byte sequence, so line by line decodes
  // as the whole text does. The one exception is a second byte-order mark
  // at the start of a text that is invalid further on, which the whole
  // text's decoding drops: such a text is decoded whole first.
  std::string decoded;
  const bool whole_decoded = at_start && text.starts_with("\xEF\xBB\xBF") && !is_valid_utf8(text);
  if (whole_decoded) {
    decoded = decode_utf8_lossy(text);
    text = decoded;
  }
  Matcher bracketed(bracketed_pattern());
  Matcher dash(dash_pattern());
  std::vector<Message>& messages = out.messages;
  const auto continuation = [&](std::string_view line) {
    if (!messages.empty())
      append_continuation(messages.back(), line);
    else if (keep_leading) {
      if (out.leading_lines++ > 0) out.leading.push_back('\n');
      out.leading.append(line);
    }
  };
  // The list is reserved once, from the messages of the first part of the
  // piece, so that a long chat does not move and fault in its list again
  // at every doubling; a text of many lines that only look like message
  // lines reserves nothing in advance.
  constexpr std::size_t kSampleBytes = std::size_t{1} << 20;
  bool reserved = text.size() <= kSampleBytes;

  std::string line_buf, fixed_buf, dt_buf, lower_buf;
  constexpr std::size_t kKnownAuthors = 32;
  std::vector<std::string> known_authors;
  // Where the next direction mark lies in the text, found once for all the
  // lines before it.
  std::size_t next_mark = find_direction_mark(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!reserved && pos >= kSampleBytes) {
      reserved = true;
      const double per_byte = static_cast<double>(messages.size()) / static_cast<double>(pos);
      messages.reserve(static_cast<std::size_t>(per_byte * static_cast<double>(text.size()) * 1.05) + 16);
    }
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = nl ? end + 1 : text.size();
    bool fixed = false;
    if (!whole_decoded && !is_valid_utf8(raw)) {
      fixed_buf = decode_utf8_lossy(raw, false);
      raw = fixed_buf;
      fixed = true;
    }
    if (nl && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++out.lines;

    // Marks at the start (before "[" in iPhone exports) are passed over
    // without a copy; a line before the next mark of the text has none.
    std::string_view line = raw;
    if (fixed || next_mark < end) {
      std::size_t lead = 0;
      while (const std::size_t n = direction_mark_at(raw, lead)) lead += n;
      line = without_direction_marks(raw.substr(lead), line_buf);
    }
    if (next_mark < pos) next_mark = find_direction_mark(text, pos);
    if (line.empty() || (!ascii_solid(line.front()) && is_blank(line))) {
      continuation("");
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
        when = quick_bracketed_date(dt, fields) ? quick_date_value(fields, order, shape)
                                                : parse_datetime_with(dt, dt_buf, order, &shape);
    } else if (reading == LineReading::quick && first >= '0' && first <= '9' && quick_dash(line, fields, rest)) {
      when = quick_date_value(fields, order, shape);
    } else {
      const bool matched = first == '[' ? bracketed.match(line, dt, rest)
                           : (first >= '0' && first <= '9') || first >= 0x80 ? dash.match(line, dt, rest)
                                                                             : false;
      if (matched) when = parse_datetime_with(dt, dt_buf, order, &shape);
    }
    if (shape.read) {
      out.first_over_12 |= shape.first > 12;
      out.second_over_12 |= shape.second > 12;
      if (!when && out.unreadable_line == 0) out.unreadable_line = out.lines;
    }
    if (!when) {
      continuation(quick_trim_end(line));
      continue;
    }

    Message& msg = messages.emplace_back();
    msg.timestamp = *when;
    const std::size_t colon = find_colon_blank(rest);
    const std::string_view author =
        colon == std::string_view::npos ? std::string_view{} : quick_trim(rest.substr(0, colon));
    if (author.empty()) {
      msg.content = SystemContent{std::string(quick_trim(rest))};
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
      msg.author = std::string(author);
      msg.content = body_content(quick_trim(rest.substr(colon + 2)), lower_buf);
    }
  }
}

// Reads every piece, the first on the calling thread and the others on
// threads of their own.
void read_pieces(const std::vector<std::string_view>& views, DayOrder order, LineReading reading,
                 std::vector<Piece>& read) {
  read.assign(views.size(), Piece{});
  if (views.size() <= 1) {
    if (!views.empty()) read_piece(views[0], true, false, order, reading, read[0]);
    return;
  }
  // A piece whose thread cannot be started is read here after the others.
  std::vector<std::thread> workers;
  std::vector<std::size_t> here{0};
  for (std::size_t k = 1; k < views.size(); ++k) {
    try {
      workers.emplace_back([&, k] { read_piece(views[k], false, true, order, reading, read[k]); });
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  for (const std::size_t k : here) read_piece(views[k], k == 0, k != 0, order, reading, read[k]);
  for (auto& w : workers) w.join();
}

// The first line of the whole text whose date cannot be read, or 0.
std::size_t first_unreadable_line(const std::vector<Piece>& read) {
  std::size_t before = 0;
  for (const Piece& p : read) {
    if (p.unreadable_line) return before + p.unreadable_line;
    before += p.lines;
  }
  return 0;
}

// Texts below this size are read on the calling thread alone.
constexpr std::size_t kBytesPerThread = std::size_t{4} << 20;
constexpr unsigned kMaxThreads = 8;

}  // namespace

std::string describe_whatsapp_fault(const WhatsAppFault& fault, std::string_view chat_name) {
  const std::string file = "\"" + std::string(chat_name) + "\"";
  switch (fault.kind) {
    case WhatsAppFault::Kind::NoMessageLine:
      return "o arquivo da conversa " + file + " não tem nenhuma mensagem com data e hora reconhecíveis";
    case WhatsAppFault::Kind::UnreadableDate:
      return "a linha " + std::to_string(fault.line) + " do arquivo da conversa " + file +
             " tem a forma de uma mensagem, mas a data e a hora não são válidas";
  }
  return {};
}

Result<Conversation, WhatsAppFault> parse_whatsapp(std::string_view text) {
  const std::size_t by_size = text.size() / kBytesPerThread;
  const std::size_t threads = std::min<std::size_t>({std::size_t{platform::usable_cpus()}, kMaxThreads,
                                                     std::max<std::size_t>(1, by_size)});
  return parse_whatsapp_in_pieces(text, threads);
}

namespace {

Result<Conversation, WhatsAppFault> read_in_pieces(std::string_view text, std::size_t pieces, LineReading reading) {
  pieces = std::max<std::size_t>(pieces, 1);
  // A leading byte-order mark is not part of the first line, however the
  // text is cut.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Cut the text after line feeds near equal shares; every line lies in
  // exactly one piece. A line feed is never part of a multi-byte sequence,
  // so each piece can be checked and decoded on its own.
  std::vector<std::string_view> views;
  std::size_t from = 0;
  for (std::size_t k = 1; k <= pieces && from < text.size(); ++k) {
    std::size_t to = text.size();
    if (k < pieces) {
      const std::size_t target = std::max(from, text.size() / pieces * k);
      const auto nl = text.find('\n', target);
      to = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    if (to > from) views.push_back(text.substr(from, to - from));
    from = to;
  }

  std::vector<Piece> read;
  read_pieces(views, DayOrder::DayFirst, reading, read);
  // Day first unless the date-shaped lines can only be read month first:
  // some second field above 12 and no first field above 12.
  bool first_over_12 = false, second_over_12 = false;
  for (const Piece& p : read) {
    first_over_12 |= p.first_over_12;
    second_over_12 |= p.second_over_12;
  }
  if (second_over_12 && !first_over_12) read_pieces(views, DayOrder::MonthFirst, reading, read);
  // A line shaped as a message whose date cannot be read is never merged
  // into the message before it.
  if (const std::size_t line = first_unreadable_line(read))
    return fail(WhatsAppFault{WhatsAppFault::Kind::UnreadableDate, line});

  std::size_t total = 0;
  bool has_text = false;
  for (const auto& p : read) {
    total += p.messages.size();
    has_text |= p.has_text;
  }
  // A text with words in it but no message line would give an empty minute.
  if (total == 0 && has_text) return fail(WhatsAppFault{WhatsAppFault::Kind::NoMessageLine, 0});

  Conversation conv;
  conv.source = ChatSource::whats_app;
  if (read.size() == 1) {
    conv.messages = std::move(read[0].messages);
    conv.participants = participants_in_key_order(std::move(read[0].participants));
    return conv;
  }
  conv.messages.reserve(total);
  ParticipantMap participants;
  for (auto& p : read) {
    // A piece's first lines continue the last message of the pieces before.
    if (!conv.messages.empty()) {
      std::string_view rest = p.leading;
      for (std::size_t k = 0; k < p.leading_lines; ++k) {
        const std::size_t nl = std::min(rest.find('\n'), rest.size());
        append_continuation(conv.messages.back(), rest.substr(0, nl));
        rest.remove_prefix(std::min(nl + 1, rest.size()));
      }
    }
    std::string().swap(p.leading);
    conv.messages.insert(conv.messages.end(), std::make_move_iterator(p.messages.begin()),
                         std::make_move_iterator(p.messages.end()));
    std::vector<Message>().swap(p.messages);
    // The participant of an id depends on the id alone, so any piece's is the first's.
    participants.merge(p.participants);
  }
  conv.participants = participants_in_key_order(std::move(participants));
  return conv;
}

}  // namespace

Result<Conversation, WhatsAppFault> parse_whatsapp_in_pieces(std::string_view text, std::size_t pieces) {
  return read_in_pieces(text, pieces, LineReading::quick);
}

Result<Conversation, WhatsAppFault> parse_whatsapp_by_patterns(std::string_view text) {
  return read_in_pieces(text, 1, LineReading::patterns);
}

}  // namespace lav
