// The plain-text minute.
#include "platform/files.hpp"
#include "minute/minute.hpp"

namespace lav {

namespace {

// CR and CR LF become LF: each is one line break, as in the other writers.
void append_lines(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
}

}  // namespace

std::string minute_text(const std::string& chapter1, const std::string& chapter2, const std::string& chapter3) {
  std::string out = "\xEF\xBB\xBF";
  out += "MINUTA DE ATA NOTARIAL (rascunho — a conferir)\n\n";
  append_lines(out, chapter1);
  out += "\n\n";
  append_lines(out, chapter2);
  out += "\n\n";
  append_lines(out, chapter3);
  return out;
}

Result<std::filesystem::path> write_minute_txt(const MinuteContent& c) {
  std::string text = minute_text(render_chapter1_text(c.chapter1), chapter2_text(c.images), c.chapter3_text);
  std::filesystem::path path = c.folder / "minuta.txt";
  LAV_TRY_STATUS(write_file_atomic(path, text));
  return path;
}

}  // namespace lav
