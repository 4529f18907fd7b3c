#pragma once
// The installed font families: the settings page's list (`listar_fontes`)
// and the font file the PDF writer embeds for a family and style. The
// records are (name, file) pairs in the form of the system font registry
// ("Arial Bold (TrueType)", "arial.ttf"); on this platform they come from
// fontconfig.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace lav {

struct InstalledFont {
  std::string family;
  std::filesystem::path path;
  bool bold = false;
  bool italic = false;
  bool operator==(const InstalledFont&) const = default;
};

// One registry record: the value name and its text data. Absent for files
// other than .ttf/.otf and for names that leave no family. Relative data
// lies in the "Fonts" folder under `system_root`.
std::optional<InstalledFont> parse_font_record(std::string_view value_name, std::string_view data,
                                               const std::filesystem::path& system_root);

// The records of the machine, then of the user; never fails.
std::vector<InstalledFont> scan_installed_fonts();

// The file of `family` (compared without regard to letter case) in the
// wanted style: same bold and italic, else same italic, else same bold,
// else the family's first record.
std::optional<std::filesystem::path> find_font_in(std::span<const InstalledFont> fonts, std::string_view family,
                                                  bool bold, bool italic);
std::optional<std::filesystem::path> find_font_file(std::string_view family, bool bold, bool italic);

// Family names sorted by their lower-case form (stable), exact repeats of
// the previous name removed.
std::vector<std::string> font_family_list(std::span<const InstalledFont> fonts);

}  // namespace lav
