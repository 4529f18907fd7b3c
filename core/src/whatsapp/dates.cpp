// The date and time of a message line, read through the table of formats.
#include "dates.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "core/whatsapp.hpp"
#include "platform/check.hpp"
#include "text_forms.hpp"

namespace lav {

namespace whatsapp {

namespace {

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

}  // namespace

std::optional<LocalDateTime> parse_datetime_with(std::string_view text, std::string& buf,
                                                 DayOrder order, DateShape* shape) {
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

}  // namespace whatsapp

std::optional<LocalDateTime> parse_whatsapp_datetime(std::string_view text) {
  std::string buf;
  return whatsapp::parse_datetime_with(text, buf);
}

}  // namespace lav
