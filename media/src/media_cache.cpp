// The process-wide media cache.
#include "media/media_cache.hpp"

#include <algorithm>

#include "media/media_fetch.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// Paths compare as paths, component by component, "/" and "\" alike.
fs::path comparable(const fs::path& p) {
  std::string s = p.string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return fs::path(s);
}

// Gives flights_ the same spelling rules that get applies to stored entries, so a read in progress
// is found however the path is written: "exp\a" and "exp//a" both become "exp/a".
std::string key_text(const fs::path& p) {
  // One separator between components, whatever the spelling.
  std::string out;
  for (const auto& part : comparable(p)) {
    // The root is a component of its own and already ends in "/"; without this check "/exp" would
    // become "//exp".
    if (!out.empty() && out.back() != '/') out += '/';
    out += part.string();
  }
  return out;
}

}  // namespace

// This form has no identifier, so identify_ stays empty: hits are served without asking whether
// the file changed, and the blank identity built here is never stored.
MediaCache::MediaCache(Reader reader, std::uint64_t limit)
    : reader_([reader = std::move(reader)](const fs::path& p, std::string_view n) -> Result<MediaFile> {
        LAV_TRY(bytes, reader(p, n));
        return MediaFile{std::move(bytes), MediaIdentity{}};
      }),
      limit_(limit) {}

MediaCache::MediaCache(FileReader reader, Identifier identify, std::uint64_t limit)
    : reader_(std::move(reader)), identify_(std::move(identify)), limit_(limit) {}

Result<MediaBytes> MediaCache::get(const fs::path& export_path, std::string_view name) {
  const fs::path wanted = comparable(export_path);
  Key key{key_text(export_path), std::string(name)};
  // The file as it is now, asked before the lock is taken.
  std::optional<Result<MediaIdentity>> now;
  // A failed identity is kept as a failure, not ignored: below it drops the stored entry just as a
  // changed one does.
  if (identify_) now.emplace(identify_(export_path, name));
  std::shared_ptr<Flight> flight;
  {
    // One lock covers the search and the registration of a new flight, so two callers missing the
    // same file cannot both start reading it.
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->name == name && comparable(it->export_path) == wanted) {
        if (now && !(*now && it->identity == **now)) {
          // Changed or gone since it was read: the old bytes are not served.
          total_ -= it->bytes->capacity();
          held_ -= it->held;
          entries_.erase(it);
          break;
        }
        MediaCacheEntry hit = std::move(*it);
        entries_.erase(it);
        // A hit moves to the back, which keeps the least recently used entry at the front, where
        // eviction takes it.
        entries_.push_back(std::move(hit));
        return entries_.back().bytes;
      }
    }
    if (auto f = flights_.find(key); f != flights_.end()) {
      // Someone is reading this file now: wait for that read.
      auto running = f->second;
      ++waiting_;
      // Waiting releases the mutex, which the reading thread needs to publish its result. All
      // flights share one condition variable, so the predicate tells this flight's end from
      // another's.
      flight_done_.wait(lock, [&] { return running->done; });
      --waiting_;
      return running->result;
    }
    flight = std::make_shared<Flight>();
    flights_.emplace(key, flight);
  }

  auto read = reader_(export_path, name);
  std::optional<MediaIdentity> identity;
  Result<MediaBytes> result{MediaBytes{}};
  if (read) {
    // The identity comes from the read itself, not from the earlier question, so it describes the
    // bytes stored even if the file changed in between.
    if (identify_) identity = read->identity;
    result = std::make_shared<const std::string>(std::move(read->bytes));
  } else {
    result = fail(read.error());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result) {
      const MediaBytes& bytes = *result;
      MediaCacheEntry entry{export_path, std::string(name), bytes, identity, 0};
      entry.held = bytes->capacity() + entry.name.capacity() + entry.export_path.native().capacity() +
                   kMediaCacheEntryOverhead;
      total_ += bytes->capacity();
      held_ += entry.held;
      entries_.push_back(std::move(entry));
      // The newest entry stays even when it alone exceeds the limit. With a limit of 100 and
      // entries holding 60 and 30, adding 50 gives 140; dropping the 60 leaves 80.
      while (held_ > limit_ && entries_.size() >= 2) {
        total_ -= entries_.front().bytes->capacity();
        held_ -= entries_.front().held;
        entries_.pop_front();
      }
    }
    // A failure reaches the waiting callers too but is not cached. Removing the flight under the
    // same lock that added the entry leaves no moment in which a later caller finds neither.
    flight->result = result;
    flight->done = true;
    flights_.erase(key);
  }
  flight_done_.notify_all();
  return result;
}

// Listed from the least to the most recently used.
std::vector<std::pair<fs::path, std::string>> MediaCache::keys() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<fs::path, std::string>> out;
  for (const auto& e : entries_) out.emplace_back(e.export_path, e.name);
  return out;
}

// Counts the content buffers alone; held() adds names, paths and a fixed overhead per entry, and
// is what the limit is compared with.
std::uint64_t MediaCache::total() {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

std::uint64_t MediaCache::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::size_t MediaCache::waiting_for_read() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

MediaCache& media_cache() {
  static MediaCache* cache = new MediaCache(  // lives until the process ends
      [](const fs::path& origin, std::string_view name) { return read_media_file(origin, name, kMediaCacheFileLimit); },
      media_identity);
  return *cache;
}

Result<MediaBytes> cached_media_bytes(const fs::path& export_path, std::string_view name) {
  return media_cache().get(export_path, name);
}

}  // namespace lav
