#pragma once
// Writing ZIP archives over libzip: entries from bytes, from a file or
// streamed from a source the archive reads when it is written, each with its
// compression, modification time and Unix mode. libzip writes the archive at
// close(); one dropped without close(), or whose close() failed, is discarded.
//
// Error texts are libzip's own; callers add what the clerk is told around them.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

struct zip;

namespace lav {

enum class ZipCompression { Store, Deflate };

struct ZipEntryOptions {
  // Replace an entry of the same name instead of refusing the new one.
  bool overwrite = false;
  // Unset: libzip's default (Deflate at its default level, or stored when
  // that would not shrink the entry).
  std::optional<ZipCompression> compression;
  std::uint32_t level = 0;  // with compression; 0 is the method's default
  std::optional<std::time_t> mtime;  // unset: libzip's choice
  // The entry's DOS date and time fields hold `mtime` as UTC (a time they
  // cannot hold as 1 January 1980, 00:00) instead of the local time.
  bool mtime_utc = false;
  // Unix mode, file type bits included (0100644 for a plain file); recorded
  // with the "made by Unix" host system.
  std::optional<std::uint32_t> unix_mode;
};

// What a source reports when it cannot deliver its bytes; the archive's
// error text at close names it.
struct ZipSourceFault {
  enum Kind { Open, Read, Memory } kind = Read;
  int os_error = 0;  // errno, 0 when none applies
};

// Bytes produced while the archive is written (at close), one entry at a time.
// Its size is not announced beforehand, so the entry is written in its ZIP64
// form and may exceed 4 GiB.
class ZipEntrySource {
 public:
  virtual ~ZipEntrySource() = default;
  virtual std::optional<ZipSourceFault> open() = 0;
  // Bytes placed in buf, 0 at the end.
  virtual Result<std::size_t, ZipSourceFault> read(char* buf, std::size_t len) = 0;
  // Called after the last read; free what open() took.
  virtual void close() {}
};

// How an add went: the entry is in the archive, or one of that name already
// was (without `overwrite`) and nothing was added.
enum class ZipAdded { Added, NameTaken };

class ZipWriter {
 public:
  // Opens the file at `path`, which must exist (a temporary file made for the
  // purpose), and truncates it.
  static Result<ZipWriter> create(const std::filesystem::path& path);

  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&& other) noexcept;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();  // discards an archive not closed

  // The bytes are kept by the writer until close().
  Result<ZipAdded> add_bytes(std::string_view name, std::string bytes, const ZipEntryOptions& options = {});
  // The file is read at close().
  Result<ZipAdded> add_file(std::string_view name, const std::filesystem::path& file,
                            const ZipEntryOptions& options = {});
  Result<ZipAdded> add_stream(std::string_view name, std::unique_ptr<ZipEntrySource> source,
                              const ZipEntryOptions& options = {});

  // Writes the archive; on failure it is discarded.
  Status close();

 private:
  explicit ZipWriter(::zip* za) : za_(za) {}
  struct SourceHandle;
  Result<ZipAdded> add(std::string_view name, void* source, const ZipEntryOptions& options);
  Error last_error() const;

  ::zip* za_ = nullptr;
  std::deque<std::string> held_;  // the bytes of add_bytes, read at close
};

}  // namespace lav
