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

#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "core/zip.hpp"

namespace lav {

// "\" read as "/", ASCII capitals made small; every other byte unchanged.
std::string normalize_media_name(std::string_view name);

// Whether an archive entry could stand for a media name: equal, one ends
// with "/" and the other, or the same last component (both in normal form).
// Which entry a name stands for is open_media's choice: an exact name wins,
// and a looser fit counts only when no other entry fits as well.
bool zip_entry_matches(std::string_view entry_name, std::string_view media_name);

// The name's file inside the folder: the whole name first, then with its
// leading folder parts dropped one by one. Only a candidate that resolves
// to a regular file inside the folder counts (a link pointing out of it
// does not); the answer is the resolved path.
std::optional<std::filesystem::path> media_path_in_folder(const std::filesystem::path& folder, std::string_view name);

// What tells one content of a media file from another without reading it:
// for a file of a folder its size, modification time and file number, for
// an archive entry its size and CRC-32.
struct MediaIdentity {
  std::uint64_t size = 0;
  std::int64_t stamp = 0;  // modification time in nanoseconds, or the entry's CRC-32
  std::uint64_t file = 0;  // the file's number on its device; 0 for an archive entry

  bool operator==(const MediaIdentity&) const = default;
};

// One media file being read, from a folder or an archive entry.
class MediaStream {
 public:
  MediaStream(MediaStream&&) noexcept;
  MediaStream& operator=(MediaStream&&) noexcept;
  ~MediaStream();

  // Up to n bytes; 0 at the end (for an archive entry, after its size and
  // CRC-32 were checked).
  Result<std::size_t> read(char* out, std::size_t n);

  // The identity of what was opened, taken when it was opened (its size is
  // the file's size then, or the entry's declared size).
  const MediaIdentity& identity() const noexcept { return identity_; }

 private:
  friend struct MediaStreamAccess;
  MediaStream(UniqueFd fd, MediaIdentity identity) : fd_(std::move(fd)), identity_(identity) {}
  explicit MediaStream(ZipEntryStream entry);

  UniqueFd fd_;
  std::optional<ZipEntryStream> entry_;
  MediaIdentity identity_;
};

// Opens the media file for streaming; "mídia não encontrada: {name}" when
// there is none (a name holding NUL names none; in an archive, neither does
// a name that only loosely fits several entries), else the system's or the
// ZIP reader's text.
Result<MediaStream> open_media(const std::filesystem::path& origin, std::string_view name);

struct IndexedArchive;

// The media of one origin read one after another (every medium of a minute
// or of a save): an archive is opened once and its entries are found
// through one name index, where each open_media opens it anew. The same
// answers and errors as open_media; an archive that cannot be opened gives
// its error for every name. Use from one thread at a time: the streams it
// gives share the archive's handle.
class MediaReader {
 public:
  explicit MediaReader(std::filesystem::path origin);
  MediaReader(MediaReader&&) noexcept;
  MediaReader& operator=(MediaReader&&) noexcept;
  ~MediaReader();

  Result<MediaStream> open(std::string_view name);
  // Whether open would find the medium (in an archive, also whether its
  // entry can be opened), without opening it.
  Status find(std::string_view name);

 private:
  Result<IndexedArchive*> archive();
  bool folder();

  std::filesystem::path origin_;
  std::optional<bool> folder_;
  std::unique_ptr<IndexedArchive> archive_;
  std::optional<Error> failed_;
};

// Drops the cached name index of an archive (after the program itself
// rewrote it), so the next lookup indexes it anew.
void forget_zip_index(const std::filesystem::path& archive);

// The identity of the file that open_media would open now, with the same
// errors, without reading its content.
Result<MediaIdentity> media_identity(const std::filesystem::path& origin, std::string_view name);

// A whole media file in memory and the identity of what was read.
struct MediaFile {
  std::string bytes;
  MediaIdentity identity;
};

// The whole file in memory, in a buffer of the file's (or the entry's)
// size. A file of more than `max_bytes` is refused before it is read (or
// as soon as it grows past them while being read) with
// "mídia grande demais para ser carregada na memória: {name} (acima do
// limite de {N} MiB)" (or "{N} bytes" for a limit that is no whole
// number of MiB).
Result<MediaFile> read_media_file(const std::filesystem::path& origin, std::string_view name,
                                  std::uint64_t max_bytes);

// The whole file in memory (for the callers that need the bytes at once),
// up to the general cap on whole reads.
Result<std::string> resolve_media(const std::filesystem::path& origin, std::string_view name);

}  // namespace lav
