// lavrato-synth-model OUT [--variant speech|immediate-end|blank|invalid-utf8|cut-utf8]
//                         [--text TEXT] [--start SECONDS] [--end SECONDS] [--language CODE]
// Writes a tiny whisper model whose transcript is fixed by its weights.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "synth_model.hpp"

namespace {

// Returns the exit status, so that main can end with "return usage()": 2 stands for arguments it
// cannot parse, 1 for a model that was refused or not written.
int usage() {
  std::fputs(
      "usage: lavrato-synth-model OUT [--variant speech|immediate-end|blank|invalid-utf8|cut-utf8]\n"
      "                           [--text TEXT] [--start SECONDS] [--end SECONDS] [--language CODE]\n",
      stderr);
  return 2;
}

// True only when the whole string is a number: "1.5s" stops at the s, and an empty string leaves
// end at s. strtod also accepts "nan" and "inf"; the range checks in write_synthetic_model refuse
// those.
bool parse_seconds(const char* s, double& out) {
  char* end = nullptr;
  out = std::strtod(s, &end);
  return end != s && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using lav::synth::Variant;
  lav::synth::SynthOptions options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Without a following argument an option matches none of its branches and, as it starts with
    // "--", ends in usage().
    const bool has_value = i + 1 < argc;
    if (arg == "--variant" && has_value) {
      const std::string_view v = argv[++i];
      if (v == "speech") options.variant = Variant::Speech;
      else if (v == "immediate-end") options.variant = Variant::ImmediateEnd;
      else if (v == "blank") options.variant = Variant::Blank;
      else if (v == "invalid-utf8") options.variant = Variant::InvalidUtf8;
      else if (v == "cut-utf8") options.variant = Variant::CutUtf8;
      else return usage();
    } else if (arg == "--text" && has_value) {
      options.text = argv[++i];
    } else if (arg == "--start" && has_value) {
      if (!parse_seconds(argv[++i], options.start_s)) return usage();
    } else if (arg == "--end" && has_value) {
      if (!parse_seconds(argv[++i], options.end_s)) return usage();
    } else if (arg == "--language" && has_value) {
      options.language = argv[++i];
    } else if (!arg.starts_with("--") && out.empty()) {
      // A second plain argument finds out already set and also ends in usage().
      out = arg;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  std::string why;
  if (!lav::synth::write_synthetic_model(out, options, &why)) {
    std::fprintf(stderr, "lavrato-synth-model: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
