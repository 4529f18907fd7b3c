// The two line patterns of WhatsApp's message lines.
#include "header_line.hpp"

#include "platform/check.hpp"

namespace lav::whatsapp {

namespace {

constexpr std::string_view kBracketed = R"(^\[(?P<dt>[^\]]+)\]\s*(?P<rest>.*)$)";
// The seconds and the meridiem are optional: "1/2/24 9:05 p. m. - Ana: oi" gives `dt` "1/2/24 9:05
// p. m." and `rest` "Ana: oi".
constexpr std::string_view kDash =
    R"(^(?P<dt>\d{1,2}/\d{1,2}/\d{2,4},?\s+\d{1,2}:\d{2}(?::\d{2})?(?:\s*[APap]\.?\s?[Mm]\.?)?)\s+-\s+(?P<rest>.*)$)";

}  // namespace

LinePattern::LinePattern(std::string_view pattern) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  LAV_CHECK(cc, "out of memory compiling a WhatsApp line pattern");
  // Set here, not left to the library's build default, so "." stops only at a line feed and a
  // carriage return stays in `rest`.
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE off = 0;
  // With PCRE2_UCP, \s also matches U+00A0 and U+202F, and \d matches digits beyond ASCII.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &err,
                        &off, cc);
  pcre2_compile_context_free(cc);
  LAV_CHECK(code_, "a WhatsApp line pattern does not compile");
  // The JIT only speeds matching up; without it the interpreter answers the same.
  (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  // A missing name gives a negative number, which the check below catches.
  dt_ = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>("dt"));
  rest_ = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>("rest"));
  LAV_CHECK(dt_ > 0 && rest_ > 0, "a WhatsApp line pattern lacks its named groups");
}

const LinePattern& bracketed_pattern() {
  static const LinePattern p(kBracketed);
  return p;
}
const LinePattern& dash_pattern() {
  static const LinePattern p(kDash);
  return p;
}

}  // namespace lav::whatsapp
