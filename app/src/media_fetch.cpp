// Media lookup by name in an export folder or archive.
#include "app/media_fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "core/files.hpp"
#include "core/text.hpp"

namespace lav {

namespace fs = std::filesystem;

// Folds only ASCII letters, so names that differ in the case of an accented letter stay different.
std::string normalize_media_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = c == '\\' ? '/' : ascii_lower(c);
  return out;
}

namespace {

std::string_view last_component(std::string_view normal) {
  auto pos = normal.rfind('/');
  return pos == std::string_view::npos ? normal : normal.substr(pos + 1);
}

// The tail must start right after a slash: "a/img.jpg" ends with "img.jpg" in this sense,
// "a/ximg.jpg" does not. The strict size test keeps the index of that slash in range, so equal
// strings give false.
bool ends_with_slash_and(std::string_view s, std::string_view tail) {
  return s.size() > tail.size() && s.ends_with(tail) && s[s.size() - tail.size() - 1] == '/';
}

// The name stays inside the folder: not rooted, no drive, no ".." part.
bool stays_inside(std::string_view s) {
  if (s.starts_with('/')) return false;
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  std::size_t start = 0;
  // The bound includes s.size() so that an empty last part is handled like the others. Whole parts
  // are compared, so a name like "a..b" is accepted.
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (s.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Compares component by component, so "/a/bc" does not count as inside "/a/b". Both paths must
// already be canonical, since links and ".." are not resolved here.
bool is_within(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// ---- archive name index ----

struct ZipNameIndex {
  // Maps the whole normalized name to the position in the archive; `last` does the same for the
  // final component alone.
  std::unordered_map<std::string, std::uint64_t> full;
  std::unordered_map<std::string, std::uint64_t> last;
  // The raw name of every indexed position, to notice an archive rewritten
  // behind an unchanged size and time.
  std::unordered_map<std::uint64_t, std::string> names;
  // Entries that cannot be opened: only a lookup that lands on one fails.
  std::unordered_map<std::uint64_t, Error> broken;
};

// Usable only while the archive on disk still has this size and this time.
struct CachedIndex {
  std::uintmax_t size = 0;
  fs::file_time_type mtime;
  std::shared_ptr<const ZipNameIndex> index;
};

// The mutex guards the map only. The indexes are shared and const, so a lookup can go on using one
// after it has been replaced or erased here.
struct ZipIndexCache {
  std::mutex mutex;
  std::unordered_map<std::string, CachedIndex> entries;
};

ZipIndexCache& zip_index_cache() {
  static ZipIndexCache* cache = new ZipIndexCache;  // lives until the process ends
  return *cache;
}

std::shared_ptr<const ZipNameIndex> build_index(const ZipArchive& archive) {
  auto index = std::make_shared<ZipNameIndex>();
  for (const ZipEntry& e : archive.entries()) {
    if (!e.is_file()) continue;
    std::string normal = normalize_media_name(e.name);
    // Copied into its own string because `normal` is moved away on the next line.
    std::string last(last_component(normal));
    // try_emplace keeps the first entry, so among equal names the earliest in the archive wins.
    index->full.try_emplace(std::move(normal), e.index);
    index->last.try_emplace(std::move(last), e.index);
    index->names.emplace(e.index, e.name);
    // The error is stored instead of returned, so one bad entry does not block the rest of the
    // archive.
    if (auto st = archive.check_entry(e.index); !st) index->broken.emplace(e.index, st.error());
  }
  return index;
}

// A full match goes first; the last component is the fallback, so "x/IMG.jpg" can find
// "media/img.jpg".
std::optional<std::uint64_t> find_in_index(const ZipNameIndex& index, std::string_view name) {
  std::string normal = normalize_media_name(name);
  if (auto it = index.full.find(normal); it != index.full.end()) return it->second;
  if (auto it = index.last.find(std::string(last_component(normal))); it != index.last.end()) return it->second;
  return std::nullopt;
}

// Checks just the position about to be opened, against the raw name, which costs far less than
// building the index again.
bool index_matches(const ZipNameIndex& index, const ZipArchive& archive, std::uint64_t pos) {
  auto it = index.names.find(pos);
  return it != index.names.end() && pos < archive.entries().size() && archive.entries()[pos].name == it->second;
}

// Relative and absolute spellings of one archive share a key. This is text work only: links are
// not followed, and a failed fs::absolute leaves the path as given.
std::string cache_key(const fs::path& origin) {
  std::error_code ec;
  fs::path abs = fs::absolute(origin, ec);
  return (ec ? origin : abs).lexically_normal().string();
}

Result<MediaStream> not_found(std::string_view name) {
  return fail_text("mídia não encontrada: " + std::string(name));
}

}  // namespace

bool zip_entry_matches(std::string_view entry_name, std::string_view media_name) {
  std::string e = normalize_media_name(entry_name);
  std::string m = normalize_media_name(media_name);
  // Equal last components are enough, so "a/x.jpg" matches "b/x.jpg" as well.
  return e == m || ends_with_slash_and(e, m) || ends_with_slash_and(m, e) || last_component(e) == last_component(m);
}

// Tries the whole name, then drops leading folders one by one until a regular file is found:
// "chat/media/a.jpg" is tried as such, then as "media/a.jpg", then as "a.jpg".
std::optional<fs::path> media_path_in_folder(const fs::path& folder, std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  // Leading slashes are removed, as joining a rooted path to the folder would replace the folder.
  // A name of slashes alone becomes empty and finds nothing.
  std::size_t lead = s.find_first_not_of('/');
  s.erase(0, lead == std::string::npos ? s.size() : lead);

  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  std::string_view rest = s;
  for (;;) {
    if (stays_inside(rest) && !rest.empty()) {
      // canonical follows links and fails if the file does not exist. The containment test has to
      // run on its result, because a link inside the folder may lead out of it.
      fs::path resolved = fs::canonical(root / fs::path(std::string(rest)), ec);
      if (!ec && is_within(root, resolved) && resolved != root && fs::is_regular_file(resolved, ec)) return resolved;
    }
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

MediaStream::MediaStream(ZipEntryStream entry) : entry_(std::move(entry)) {}

// The source gives up its descriptor; otherwise both destructors would close the same one.
MediaStream::MediaStream(MediaStream&& o) noexcept : fd_(o.fd_), entry_(std::move(o.entry_)) { o.fd_ = -1; }

MediaStream& MediaStream::operator=(MediaStream&& o) noexcept {
  // Without this test a self-move would close the stream's own descriptor.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
    entry_ = std::move(o.entry_);
  }
  return *this;
}

MediaStream::~MediaStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0 at the end of the data and may return fewer bytes than asked for, so callers loop. A
// read interrupted by a signal is started again.
Result<std::size_t> MediaStream::read(char* out, std::size_t n) {
  if (entry_) return entry_->read(out, n);
  for (;;) {
    ssize_t got = ::read(fd_, out, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail_text(system_error_text(errno));
  }
}

// A folder is searched on disk, while anything else is opened as a zip archive through the cached
// name index.
Result<MediaStream> open_media(const fs::path& origin, std::string_view name) {
  std::error_code ec;
  if (fs::is_directory(origin, ec)) {
    auto path = media_path_in_folder(origin, name);
    if (!path) return not_found(name);
    // The resolved path holds no link; refuse one put there since.
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail_text(system_error_text(errno));
    return MediaStream(fd);
  }

  // Taken before the archive is opened: if the file is replaced in between, the index is stored
  // under the old stamp and the next call builds a new one.
  std::uintmax_t size = fs::file_size(origin, ec);
  if (ec) return fail_text(system_error_text(ec.value()));
  fs::file_time_type mtime = fs::last_write_time(origin, ec);
  if (ec) return fail_text(system_error_text(ec.value()));
  std::string key = cache_key(origin);

  auto& cache = zip_index_cache();
  std::shared_ptr<const ZipNameIndex> index;
  {
    std::lock_guard<std::mutex> l(cache.mutex);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.size == size && it->second.mtime == mtime) index = it->second.index;
  }
  // Opened on each call, because the cache holds names only and both the name check and the entry
  // stream need the archive itself.
  LAV_TRY(archive, ZipArchive::open(origin));
  auto store = [&](std::shared_ptr<const ZipNameIndex> built) {
    std::lock_guard<std::mutex> l(cache.mutex);
    cache.entries[key] = CachedIndex{size, mtime, built};
  };
  if (!index) {
    index = build_index(archive);
    store(index);
  }
  auto pos = find_in_index(*index, name);
  if (pos && !index_matches(*index, archive, *pos)) {
    // Same size and time, other contents: the index no longer describes it.
    index = build_index(archive);
    store(index);
    pos = find_in_index(*index, name);
  }
  if (!pos) return not_found(name);
  // Reports the error found when the index was built, without trying to open the entry.
  if (auto it = index->broken.find(*pos); it != index->broken.end()) return fail(it->second);
  LAV_TRY(stream, archive.open_entry(*pos));
  return MediaStream(std::move(stream));
}

// Does nothing if the archive was never indexed; a lookup already running keeps its own reference.
void forget_zip_index(const fs::path& archive) {
  auto& cache = zip_index_cache();
  std::lock_guard<std::mutex> l(cache.mutex);
  cache.entries.erase(cache_key(archive));
}

// Reads the whole file into memory. An error in the middle discards what was read so far.
Result<std::string> resolve_media(const fs::path& origin, std::string_view name) {
  LAV_TRY(stream, open_media(origin, name));
  std::string out;
  std::size_t used = 0;
  for (;;) {
    // Leaves at least 65536 bytes free before each read, so a result of 0 can only mean the end.
    // Doubling keeps copying low: the buffer grows from 65536 to 131072 to 262144.
    if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, used + 65536));
    LAV_TRY(got, stream.read(out.data() + used, out.size() - used));
    if (got == 0) break;
    used += got;
  }
  // Cuts off the unused tail of the buffer.
  out.resize(used);
  return out;
}

}  // namespace lav
