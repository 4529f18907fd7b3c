/*
 * Splits a path on both slash kinds into named parts, noting a root, a drive prefix, any `..` and
 * a folder-style ending.
 */
#include "core/media_name.hpp"

namespace lav {

MediaName parse_media_name(std::string_view name) {
  MediaName out;
  out.rooted = !name.empty() && (name[0] == '/' || name[0] == '\\');
  out.drive = has_drive_letter(name);
  std::size_t start = out.drive ? 2 : 0;
  for (;;) {
    std::size_t end = name.find_first_of("/\\", start);
    const bool last = end == std::string_view::npos;
    if (last) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..")
      out.parent = true;
    else if (!part.empty() && part != ".")
      out.parts.emplace_back(part);
    if (last) {
      // `a/b/` ends with an empty part, so it names a folder; `a/b` does not.
      out.names_folder = part.empty() || part == ".";
      break;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace lav
