#pragma once
// The process-wide cache of whole media files served to the review page:
// keyed by export path and file name, least recently used first out while
// the memory it holds (the buffers as allocated and the bookkeeping of each
// entry) is more than 32 MiB and it holds more than one file. A file that
// several requests miss at once is read once: the first reads, the others
// wait for its result. Where the cache knows how to tell a file's identity,
// a hit whose file changed since it was read is dropped and read anew.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/media_fetch.hpp"
#include "platform/result.hpp"

namespace lav {

inline constexpr std::uint64_t kMediaCacheLimit = 33'554'432;  // 32 MiB
// The largest file the process-wide cache reads whole.
inline constexpr std::uint64_t kMediaCacheFileLimit = std::uint64_t{256} << 20;
// What one entry is counted for beyond its buffers (its record, the
// shared buffer's control block, the list's share).
inline constexpr std::uint64_t kMediaCacheEntryOverhead = 256;

// The whole content of a media file, shared and read-only.
using MediaBytes = std::shared_ptr<const std::string>;

struct MediaCacheEntry {
  std::filesystem::path export_path;
  std::string name;  // as it was asked for
  MediaBytes bytes;
  std::optional<MediaIdentity> identity;  // of the file read, where it is known
  std::uint64_t held = 0;                 // the memory counted for the entry
};

class MediaCache {
 public:
  // Reads a whole media file (the export's media lookup in the program).
  using Reader = std::function<Result<std::string>(const std::filesystem::path&, std::string_view)>;
  // Reads a whole media file and tells the identity of what it read.
  using FileReader = std::function<Result<MediaFile>(const std::filesystem::path&, std::string_view)>;
  // The identity of the media file as it is now, without reading it.
  using Identifier = std::function<Result<MediaIdentity>(const std::filesystem::path&, std::string_view)>;

  // Entries are kept until evicted, whatever happens to their files.
  explicit MediaCache(Reader reader, std::uint64_t limit = kMediaCacheLimit);
  // Each hit first asks the file's identity: an entry whose file changed or
  // can no longer be found is dropped, and the request goes on as a miss.
  MediaCache(FileReader reader, Identifier identify, std::uint64_t limit = kMediaCacheLimit);

  // A hit moves the entry to the back; a miss reads the file without the
  // lock held (or waits for the read already in flight for the same key),
  // appends it and evicts from the front. A failed read is not kept.
  Result<MediaBytes> get(const std::filesystem::path& export_path, std::string_view name);

  // What the cache holds, front (least recently used) first.
  std::vector<std::pair<std::filesystem::path, std::string>> keys();
  // The memory of the content buffers held.
  std::uint64_t total();
  // All the memory counted for the entries held: the buffers, their names
  // and paths and a fixed share per entry. The limit bounds this.
  std::uint64_t held();
  // Requests now waiting for another request's read of the same file.
  std::size_t waiting_for_read();

 private:
  struct Flight {
    bool done = false;
    Result<MediaBytes> result{MediaBytes{}};
  };
  using Key = std::pair<std::string, std::string>;  // path in generic form, name

  FileReader reader_;
  Identifier identify_;  // none: entries are not checked
  std::uint64_t limit_;
  std::mutex mutex_;
  std::condition_variable flight_done_;
  std::deque<MediaCacheEntry> entries_;
  std::uint64_t total_ = 0;
  std::uint64_t held_ = 0;
  std::size_t waiting_ = 0;
  std::map<Key, std::shared_ptr<Flight>> flights_;
};

// The one cache of the process, over the export's media lookup: files of up
// to kMediaCacheFileLimit bytes, checked against their identity on each hit.
MediaCache& media_cache();

// The shared content of a media file through the process-wide cache, or the
// error text of the media lookup.
Result<MediaBytes> cached_media_bytes(const std::filesystem::path& export_path, std::string_view name);

}  // namespace lav
