#pragma once
// The process-wide cache of whole media files served to the review page:
// keyed by export path and file name, least recently used first out while
// it holds more than 32 MiB and more than one file. A file that several
// requests miss at once is read once: the first reads, the others wait for
// its result.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace lav {

inline constexpr std::uint64_t kMediaCacheLimit = 33'554'432;  // 32 MiB

// The whole content of a media file, shared and read-only.
using MediaBytes = std::shared_ptr<const std::string>;

struct MediaCacheEntry {
  std::filesystem::path export_path;
  std::string name;  // as it was asked for
  MediaBytes bytes;
};

class MediaCache {
 public:
  // Reads a whole media file (the export's media lookup in the program).
  using Reader = std::function<Result<std::string>(const std::filesystem::path&, std::string_view)>;

  explicit MediaCache(Reader reader, std::uint64_t limit = kMediaCacheLimit);

  // A hit moves the entry to the back; a miss reads the file without the
  // lock held (or waits for the read already in flight for the same key),
  // appends it and evicts from the front. A failed read is not kept.
  Result<MediaBytes> get(const std::filesystem::path& export_path, std::string_view name);

  // What the cache holds, front (least recently used) first.
  std::vector<std::pair<std::filesystem::path, std::string>> keys();
  std::uint64_t total();
  // Requests now waiting for another request's read of the same file.
  std::size_t waiting_for_read();

 private:
  struct Flight {
    bool done = false;
    Result<MediaBytes> result{MediaBytes{}};
  };
  using Key = std::pair<std::string, std::string>;  // path in generic form, name

  Reader reader_;
  std::uint64_t limit_;
  std::mutex mutex_;
  std::condition_variable flight_done_;
  std::deque<MediaCacheEntry> entries_;
  std::uint64_t total_ = 0;
  std::size_t waiting_ = 0;
  std::map<Key, std::shared_ptr<Flight>> flights_;
};

// The one cache of the process, over the export's media lookup.
MediaCache& media_cache();

// The shared content of a media file through the process-wide cache, or the
// error text of the media lookup.
Result<MediaBytes> cached_media_bytes(const std::filesystem::path& export_path, std::string_view name);

}  // namespace lav
