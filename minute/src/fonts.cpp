// Installed font families and font files.
#include "minute/fonts.hpp"

#include <algorithm>

#include "core/media_name.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"
#include "platform/fonts.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// Turns the platform's font records into family, style and file path, and finds a file by family
// and style. A scan parses the records and drops those that are not .ttf or .otf files or have no
// family name left. Searches compare families without regard to ASCII case; find_font_file makes a
// new scan on each call, while find_font_in uses a list the caller holds.
bool absolute_data(std::string_view d) {
  if (!d.empty() && (d[0] == '/' || d[0] == '\\')) return true;
  return d.size() >= 3 && has_drive_letter(d) && (d[2] == '\\' || d[2] == '/');
}

}  // namespace

// "Arial Bold Italic (TrueType)" with "arialbi.ttf" gives family "Arial", both flags set and the
// path Fonts/arialbi.ttf under system_root.
std::optional<InstalledFont> parse_font_record(std::string_view value_name, std::string_view data,
                                               const fs::path& system_root) {
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  const std::string lower_data = ascii_lower(data);
  if (!lower_data.ends_with(".ttf") && !lower_data.ends_with(".otf")) return std::nullopt;

  std::string_view name = value_name;
  if (auto p = name.find(" ("); p != std::string_view::npos) name = name.substr(0, p);
  name = trim(name);
  if (auto p = name.find(" & "); p != std::string_view::npos) name = name.substr(0, p);
  name = trim(name);

  InstalledFont f;
  const std::string lower = ascii_lower(name);
  // Style words count anywhere in the name, but only a suffix is removed: "Foo Bold Condensed" is
  // bold and keeps its whole name as family.
  f.italic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
  f.bold = lower.find("bold") != std::string::npos;
  // Combined suffixes must come first, as the loop stops at the first match; " italic" tried
  // earlier would leave "Arial Bold" as the family.
  static constexpr std::string_view kSuffixes[] = {" bold italic", " bold oblique", " bolditalic", " italic",
                                                   " oblique",      " bold",         " regular"};
  for (std::string_view suffix : kSuffixes) {
    if (lower.ends_with(suffix)) {
      name = name.substr(0, name.size() - suffix.size());
      break;
    }
  }
  name = trim(name);
  if (name.empty()) return std::nullopt;
  f.family = std::string(name);
  f.path = absolute_data(data) ? fs::path(std::string(data)) : system_root / "Fonts" / std::string(data);
  return f;
}

std::vector<InstalledFont> scan_installed_fonts() {
  const fs::path system_root = platform::system_root_dir();
  std::vector<InstalledFont> out;
  for (const platform::FontRecord& r : platform::installed_font_records()) {
    if (auto f = parse_font_record(r.name, r.file, system_root)) out.push_back(std::move(*f));
  }
  return out;
}

// Falls back from the exact style to the same slant, then the same weight, then the family's first
// font. Bold italic asked of a family with regular and italic gives the italic; only an unknown
// family gives nothing.
std::optional<fs::path> find_font_in(std::span<const InstalledFont> fonts, std::string_view family, bool bold,
                                     bool italic) {
  const std::string wanted = ascii_lower(family);
  std::vector<const InstalledFont*> kept;
  for (const InstalledFont& f : fonts)
    if (ascii_lower(f.family) == wanted) kept.push_back(&f);
  if (kept.empty()) return std::nullopt;
  for (const InstalledFont* f : kept)
    if (f->bold == bold && f->italic == italic) return f->path;
  for (const InstalledFont* f : kept)
    if (f->italic == italic) return f->path;
  for (const InstalledFont* f : kept)
    if (f->bold == bold) return f->path;
  return kept.front()->path;
}

std::optional<fs::path> find_font_file(std::string_view family, bool bold, bool italic) {
  return find_font_in(scan_installed_fonts(), family, bold, italic);
}

std::vector<std::string> font_family_list(std::span<const InstalledFont> fonts) {
  std::vector<std::string> names;
  for (const InstalledFont& f : fonts) names.push_back(f.family);
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
  // This comparison is exact, so spellings that differ in case remain separate entries.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace lav
