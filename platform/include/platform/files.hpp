#pragma once
// Whole-file reading and the replacement of a file in one step, on top of
// the file system in use.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace lav {

// Reads a whole file; fails with the system's text (a folder fails as
// EISDIR). None when the file holds more than `max_bytes`.
Result<std::optional<std::string>> read_file_within(const std::filesystem::path& path, std::size_t max_bytes);

// The program's temporary files. A file is written under such a name beside
// its target and then renamed into place: ".lavrato." and six letters or
// digits, short and of fixed length, so that the target's own name may be as
// long as the file system allows. A library that writes such a file through
// a temporary of its own names that one after it ("." and six more, as
// libzip does); that name counts as ours too.
bool is_temp_file_name(std::string_view name);

// A fresh name of that form, for a caller that makes the file itself (and
// takes its lock, see below, as long as it writes it).
std::string new_temp_file_name();

// Removes from the folder (with `deep`, from every folder below it as well;
// links are never followed) the temporaries of ours that a save or minute
// ended midway, by a crash or a kill, left behind. One is removed only when
// it is certainly abandoned: a plain file of our name form that nobody holds
// locked (every writer keeps the lock of its temporary while it lives; a
// library's temporary goes by the lock of ours it is named after) and that
// was last written before this process started (by a margin of seconds,
// file times being coarse), which also spares a file
// another process made a moment ago and has yet to lock. Files that cannot
// be checked or removed are left alone.
void remove_stale_temp_files(const std::filesystem::path& folder, bool deep = false);

// Replaces a file in one step: `write` fills a new, unique temporary file in
// the target's folder (given by its path), which is then flushed to disk and
// renamed over the target. Stale temporaries of ours in that folder are
// removed first. The temporary file is removed on every failure, so the
// target is either the old file or the new one, whole.
Status replace_file(const std::filesystem::path& target,
                    const std::function<Status(const std::filesystem::path& temp)>& write);

// replace_file with the given bytes as the new content.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing folder above it.
Status create_folders(const std::filesystem::path& dir);

// What the path names, links followed: false when it names something else
// or nothing, or cannot be looked at.
bool folder_exists(const std::filesystem::path& path);
bool regular_file_exists(const std::filesystem::path& path);
// The size of the regular file the path names, links followed; none for
// anything else, or when it cannot be looked at.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

}  // namespace lav
