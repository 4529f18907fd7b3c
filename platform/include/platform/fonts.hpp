#pragma once
// The installed fonts, in the form of the font registry records the rest of
// the program reads: (full name + " (TrueType)", absolute file path). No
// family substitution happens here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lav::platform {

struct FontRecord {
  std::string name;  // "DejaVu Sans Bold (TrueType)"
  std::string file;  // absolute path of the font file
  bool operator==(const FontRecord&) const = default;
};

// Every scalable font file the system lists: the system's folders first,
// then the user's (under the home folder), each group sorted by path. An
// unavailable font service gives an empty list.
std::vector<FontRecord> installed_font_records();

// Orders records as above: those whose file lies under `home` after the
// others, each group by path.
void order_font_records(std::vector<FontRecord>& records, const std::filesystem::path& home);

// The characters one font file holds glyphs for, as the system reads them.
class FontCharset {
 public:
  ~FontCharset();
  FontCharset(FontCharset&&) noexcept;
  FontCharset& operator=(FontCharset&&) noexcept;
  bool has(char32_t c) const noexcept;

  // Absent when the file cannot be read as a font.
  static std::unique_ptr<FontCharset> of_file(const std::filesystem::path& file);

 private:
  explicit FontCharset(void* set) : set_(set) {}
  void* set_ = nullptr;
};

// The TrueType files (sorted by path) that hold a glyph for `c`.
std::vector<std::filesystem::path> font_files_covering(char32_t c);

}  // namespace lav::platform
