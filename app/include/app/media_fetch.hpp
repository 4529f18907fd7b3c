#pragma once
// A media file of the loaded export, found by the name its message holds:
// in the export folder, inside the export .zip, or under "acervo/" of a
// self-contained project container. Safe to call from several threads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/zip.hpp"

namespace lav {

// "\" read as "/", ASCII capitals made small; every other byte unchanged.
std::string normalize_media_name(std::string_view name);

// The name test of archive scans: equal, one ends with "/" and the other,
// or the same last component (both in normal form).
bool zip_entry_matches(std::string_view entry_name, std::string_view media_name);

// The name's file inside the folder: the whole name first, then with its
// leading folder parts dropped one by one. Only a candidate that resolves
// to a regular file inside the folder counts (a link pointing out of it
// does not); the answer is the resolved path.
std::optional<std::filesystem::path> media_path_in_folder(const std::filesystem::path& folder, std::string_view name);

// One media file being read, from a folder or an archive entry.
class MediaStream {
 public:
  MediaStream(MediaStream&&) noexcept;
  MediaStream& operator=(MediaStream&&) noexcept;
  ~MediaStream();

  // Up to n bytes; 0 at the end (for an archive entry, after its size and
  // CRC-32 were checked).
  Result<std::size_t> read(char* out, std::size_t n);

 private:
  friend Result<MediaStream> open_media(const std::filesystem::path&, std::string_view);
  explicit MediaStream(int fd) : fd_(fd) {}
  explicit MediaStream(ZipEntryStream entry);

  int fd_ = -1;
  std::optional<ZipEntryStream> entry_;
};

// Opens the media file for streaming; "mídia não encontrada: {name}" when
// there is none, else the system's or the ZIP reader's text.
Result<MediaStream> open_media(const std::filesystem::path& origin, std::string_view name);

// Drops the cached name index of an archive (after the program itself
// rewrote it), so the next lookup indexes it anew.
void forget_zip_index(const std::filesystem::path& archive);

// The whole file in memory (for the callers that need the bytes at once).
Result<std::string> resolve_media(const std::filesystem::path& origin, std::string_view name);

}  // namespace lav
