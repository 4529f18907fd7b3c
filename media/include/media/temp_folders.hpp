#pragma once
// The program's private temporary folders: "lavrato_media" (media taken out
// of a zipped export for the transcription job) and "lavrato_view" (copies
// opened with the default application). Both lie inside this instance's own
// folder, made under the user's runtime folder when there is one, else
// under the system temporary folder, with a name nobody can guess
// ("lavrato-<user>-<random>"), mode 0700, owned by the user, never a link.
// The instance holds a lock on its folder while it lives, so that another
// instance of the program, starting or ending, removes only the folders of
// instances that are gone. Writing there never follows a link: every folder
// on the way is opened without following links and the file is created
// anew.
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

// Where the instances' folders are made: the user's runtime folder, else
// the system temporary folder.
Result<std::filesystem::path> temp_base_folder();

// This instance's own folder, made on first use (and made anew should it
// vanish, or should the base folder change). Fails, with the system's
// words, when no folder of ours can be made there.
Result<std::filesystem::path> private_temp_root();

// The plain components of a media file name: "/" and "\" both separate;
// empty components, ".", "..", a drive ("C:") and the root are dropped.
std::vector<std::string> plain_components(std::string_view name);

// Supplies the bytes of a file being written: the count put into the
// buffer, 0 at the end.
using ChunkSource = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// Writes a file at folder/components (folder being one of the two names
// above, inside this instance's folder), creating the folders on the way
// with mode 0700 and replacing a file of the same name. A link anywhere on
// the way, or in the file's place, is never followed. A partial file is
// removed on failure. Answers the written file's path.
Result<std::filesystem::path> write_private_file(std::string_view folder, const std::vector<std::string>& components,
                                                 const ChunkSource& source);
Result<std::filesystem::path> write_private_file(std::string_view folder, const std::vector<std::string>& components,
                                                 std::string_view bytes);

// Removes, under the base folder, the folders of this user's instances that
// no longer run (nobody holds their lock); links and other users' folders
// are left alone, and so is the folder of every running instance.
void clear_stale_temp_folders();

// Removes this instance's own folder with everything in it, then the
// folders of instances that are gone.
void clear_temp_folders();

// Clears the folders of gone instances when made, and this instance's own
// (then again the gone ones) when gone: the program holds one for its whole
// run, so no copy of evidence outlives it.
class TempFolderSession {
 public:
  TempFolderSession() { clear_stale_temp_folders(); }
  ~TempFolderSession() { clear_temp_folders(); }
  TempFolderSession(const TempFolderSession&) = delete;
  TempFolderSession& operator=(const TempFolderSession&) = delete;
};

}  // namespace lav
