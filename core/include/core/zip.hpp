#pragma once
// Reading ZIP archives: the entry list in central-directory order, entries
// streamed chunk by chunk (multi-gigabyte videos are copied out without being
// held in memory) or read whole up to a cap. Every entry read to its end has
// its size and CRC-32 checked against the central directory.
//
// Methods read: stored (0), Deflate (8), Deflate64 (9), bzip2 (12), LZMA (14),
// Zstandard (93, and the older 20) and XZ (95). Encrypted entries are listed
// but not read.
//
// Error texts: a file that cannot be opened or read gives the system's text
// with its error code; a damaged archive or entry "invalid Zip archive: ...";
// a feature not read here "unsupported Zip archive: ..."; an encrypted entry
// "Password required to decrypt file".
//
// An archive and the streams opened from it share one handle: use them from
// one thread at a time. A stream keeps its archive's handle alive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

struct zip;
struct zip_file;

namespace lav {

// Largest entry read whole (decompressed bytes) unless the caller says otherwise.
inline constexpr std::uint64_t kZipWholeReadCap = std::uint64_t{1} << 30;

// Compression method numbers of the entries read here.
namespace zip_method {
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kDeflate64 = 9;
inline constexpr std::uint16_t kBzip2 = 12;
inline constexpr std::uint16_t kLzma = 14;
inline constexpr std::uint16_t kZstdOld = 20;
inline constexpr std::uint16_t kZstd = 93;
inline constexpr std::uint16_t kXz = 95;
}  // namespace zip_method

struct ZipEntry {
  std::uint64_t index = 0;  // position in the central directory, from 0
  // UTF-8: the stored name when the entry is flagged UTF-8 (general-purpose
  // bit 11) or carries a checked Unicode path field, else decoded from CP437.
  std::string name;
  bool is_dir = false;      // the name ends with "/" or "\"
  bool is_symlink = false;  // Unix mode of the entry marks a symbolic link
  bool encrypted = false;
  std::uint16_t method = 0;  // compression method number
  std::uint64_t size = 0;    // decompressed size, from the central directory
  std::uint64_t compressed_size = 0;
  std::uint32_t crc32 = 0;

  bool is_file() const noexcept { return !is_dir && !is_symlink; }
};

namespace zip_detail {
// Decompresses one entry; read() gives 0 only at the end of the data.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual Result<std::size_t> read(char* out, std::size_t n) = 0;
};

// Supplies compressed bytes: the count read into the buffer, 0 at the end.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// Deflate64 inflater (Deflate with a 64 KiB window, length code 285 read as
// base 3 plus 16 extra bits, distance codes 30 and 31). Errors are
// "invalid Zip archive: ..." texts naming `what`.
std::unique_ptr<Decoder> make_inflate64(ByteSource source, std::string what);
}  // namespace zip_detail

// One entry being read. read() fills up to n bytes and answers the count;
// 0 means the entry ended and its size and CRC-32 matched. After an error
// every later read answers the same error.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  Result<std::size_t> read(char* out, std::size_t n);
  const ZipEntry& entry() const noexcept { return entry_; }
  std::uint64_t bytes_read() const noexcept { return produced_; }

 private:
  friend class ZipArchive;
  ZipEntryStream(std::shared_ptr<struct zip> archive, ZipEntry entry);

  std::shared_ptr<struct zip> archive_;
  ZipEntry entry_;
  std::unique_ptr<struct zip_file, int (*)(struct zip_file*)> file_;
  std::unique_ptr<zip_detail::Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::optional<Error> failed_;
};

class ZipArchive {
 public:
  // Opens the file and reads its central directory.
  static Result<ZipArchive> open(const std::filesystem::path& path);

  const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // The error that opening the entry would give for its encryption or its
  // method, found without reading the archive.
  Status check_entry(std::uint64_t index) const;
  // Opens the entry at that position for reading.
  Result<ZipEntryStream> open_entry(std::uint64_t index) const;
  // Reads the whole entry into memory; an entry larger than `cap` bytes
  // decompressed is refused before anything is read.
  Result<std::string> read_whole(std::uint64_t index, std::uint64_t cap = kZipWholeReadCap) const;

 private:
  ZipArchive(std::filesystem::path path, std::shared_ptr<struct zip> handle, std::vector<ZipEntry> entries)
      : path_(std::move(path)), handle_(std::move(handle)), entries_(std::move(entries)) {}

  std::filesystem::path path_;
  std::shared_ptr<struct zip> handle_;
  std::vector<ZipEntry> entries_;
};

}  // namespace lav
