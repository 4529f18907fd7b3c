#pragma once
// The program's private temporary folders: "lavrato_media" (media taken out
// of a zipped export for the transcription job) and "lavrato_view" (copies
// opened with the default application). Both lie inside a folder of our own
// under the system temporary folder, which only the user may enter (mode
// 0700, owned by the user, never a link). Writing there never follows a
// link: every folder on the way is opened without following links and the
// file is created anew.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace lav {

inline constexpr const char* kMediaTempFolder = "lavrato_media";
inline constexpr const char* kViewTempFolder = "lavrato_view";

// The user's own folder under the system temporary folder, created with
// mode 0700 when missing. Fails when it exists as anything but a folder
// owned by the user that nobody else may enter (a link included).
Result<std::filesystem::path> private_temp_root();

// The plain components of a media file name: "/" and "\" both separate;
// empty components, ".", "..", a drive ("C:") and the root are dropped.
std::vector<std::string> plain_components(std::string_view name);

// Supplies the bytes of a file being written: the count put into the
// buffer, 0 at the end.
using ChunkSource = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// Writes a file at folder/components (folder being one of the two names
// above, inside the private root), creating the folders on the way with mode
// 0700 and replacing a file of the same name. A link anywhere on the way, or
// in the file's place, is never followed. A partial file is removed on
// failure. Answers the written file's path.
Result<std::filesystem::path> write_private_file(std::string_view folder, const std::vector<std::string>& components,
                                                 const ChunkSource& source);
Result<std::filesystem::path> write_private_file(std::string_view folder, const std::vector<std::string>& components,
                                                 std::string_view bytes);

// Empties both folders (links inside are removed, never followed). A
// missing or foreign root is left alone.
void clear_temp_folders();

// Clears both folders when made and when gone: the program holds one for
// its whole run, so no copy of evidence outlives it.
class TempFolderSession {
 public:
  TempFolderSession() { clear_temp_folders(); }
  ~TempFolderSession() { clear_temp_folders(); }
  TempFolderSession(const TempFolderSession&) = delete;
  TempFolderSession& operator=(const TempFolderSession&) = delete;
};

}  // namespace lav
