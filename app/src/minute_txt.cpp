// The plain-text minute.
#include "core/files.hpp"
#include "app/minute.hpp"

namespace lav {

std::string minute_text(const std::string& chapter1, const std::string& chapter2, const std::string& chapter3) {
  // The UTF-8 byte order mark, which lets programs that look for it recognise the encoding.
  std::string out = "\xEF\xBB\xBF";
  out += "MINUTA DE ATA NOTARIAL (rascunho — a conferir)\n\n";
  out += chapter1;
  out += "\n\n";
  out += chapter2;
  out += "\n\n";
  out += chapter3;
  return out;
}

// Uses only the ready chapters, the image list and the folder; page layout and text style play no
// part in plain text.
Result<std::filesystem::path> write_minute_txt(const MinuteContent& c) {
  std::string text = minute_text(render_chapter1_text(c.chapter1), chapter2_text(c.images), c.chapter3_text);
  std::filesystem::path path = c.folder / "minuta.txt";
  LAV_TRY_STATUS(write_file_atomic(path, text));
  return path;
}

}  // namespace lav
