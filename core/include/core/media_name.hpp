#pragma once
// Media file names as an export writes them: "/" and "\" both separate, and
// a name may be rooted or start with a drive ("C:") when the exporting
// system put one there. Nothing here touches the file system.
#include <string>
#include <string_view>
#include <vector>

namespace lav {

// A drive letter and a colon at the start ("C:", "d:").
constexpr bool has_drive_letter(std::string_view s) noexcept {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

struct MediaName {
  // The plain parts: a leading drive left out, empty, "." and ".." parts
  // dropped.
  std::vector<std::string> parts;
  bool rooted = false;       // starts with "/" or "\"
  bool drive = false;        // starts with a drive letter
  bool parent = false;       // has a ".." part
  bool names_folder = false;  // ends with a separator or a "." part (or is empty)

  // Stays below the folder it is read against: not rooted, no drive, no "..".
  bool stays_inside() const noexcept { return !rooted && !drive && !parent; }
  // Names a file below that folder: stays inside and its last part is the
  // file itself.
  bool names_file_inside() const noexcept { return stays_inside() && !names_folder && !parts.empty(); }
};

MediaName parse_media_name(std::string_view name);

}  // namespace lav
