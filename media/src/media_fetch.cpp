// Media lookup by name in an export folder or archive.
#include "media/media_fetch.hpp"

#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/media_name.hpp"
#include "platform/files.hpp"
#include "core/text.hpp"

namespace lav {

namespace fs = std::filesystem;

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

bool ends_with_slash_and(std::string_view s, std::string_view tail) {
  return s.size() > tail.size() && s.ends_with(tail) && s[s.size() - tail.size() - 1] == '/';
}

// The name stays inside the folder: not rooted, no drive, no ".." part.
bool stays_inside(std::string_view s) { return parse_media_name(s).stays_inside(); }

bool is_within(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// ---- archive name index ----

using Positions = std::vector<std::uint64_t>;

struct ZipNameIndex {
  // Each file entry's normal form, to its positions in archive order (two
  // entries may share one).
  std::unordered_map<std::string, Positions> full;
  // What is left of each normal form with one, two, ... leading folder
  // parts dropped ("a/b/x.jpg" gives "b/x.jpg" and "x.jpg").
  std::unordered_map<std::string, Positions> tails;
  // The raw name, size and CRC-32 of every indexed position: the name to
  // notice an archive rewritten behind an unchanged size and time, the
  // others to tell an entry's identity without opening the archive.
  struct Known {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
  };
  std::unordered_map<std::uint64_t, Known> known;
  // Entries that cannot be opened: only a lookup that lands on one fails.
  std::unordered_map<std::uint64_t, Error> broken;
};

// What tells one state of the archive file from another: an index built for
// one stamp describes the file for as long as its stamp is unchanged (a
// rewrite behind the same size and modification time still moves the
// status change time, which no program can set back).
struct ArchiveStamp {
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};
  std::chrono::system_clock::time_point changed{};
  std::uint64_t file = 0;

  bool operator==(const ArchiveStamp&) const = default;
};

struct CachedIndex {
  ArchiveStamp stamp;
  std::shared_ptr<const ZipNameIndex> index;
};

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
    for (auto slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', slash + 1))
      if (slash + 1 < normal.size()) index->tails[normal.substr(slash + 1)].push_back(e.index);
    index->full[std::move(normal)].push_back(e.index);
    index->known.emplace(e.index, ZipNameIndex::Known{e.name, e.size, e.crc32});
    if (auto st = archive.check_entry(e.index); !st) index->broken.emplace(e.index, st.error());
  }
  return index;
}

std::string with_slashes(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// The one entry among those of the same normal form: the only one, or the
// only one spelled exactly as asked (capitals included).
std::optional<std::uint64_t> one_of_same_name(const ZipNameIndex& index, const Positions& at, std::string_view name) {
  if (at.size() == 1) return at.front();
  const std::string asked = with_slashes(name);
  std::optional<std::uint64_t> found;
  for (std::uint64_t pos : at) {
    auto it = index.known.find(pos);
    if (it == index.known.end() || with_slashes(it->second.name) != asked) continue;
    if (found) return std::nullopt;
    found = pos;
  }
  return found;
}

// The entry a media name stands for, from the closest fit: the entry of that
// very name; the name under "acervo/", where a self-contained project keeps
// its media; the name inside some folder of the archive; the same last
// component. The first of these that any entry fits decides, and a looser
// fit is taken only when exactly one entry fits: of "fotos/doc.jpg" and
// "arquivos/doc.jpg", "doc.jpg" names neither, so that no other file is ever
// handed out in the place of the one meant.
std::optional<std::uint64_t> find_in_index(const ZipNameIndex& index, std::string_view name) {
  const std::string normal = normalize_media_name(name);
  if (auto it = index.full.find(normal); it != index.full.end()) return one_of_same_name(index, it->second, name);
  if (auto it = index.full.find("acervo/" + normal); it != index.full.end())
    return one_of_same_name(index, it->second, "acervo/" + with_slashes(name));
  auto only = [](const Positions& at) { return at.size() == 1 ? std::optional(at.front()) : std::nullopt; };
  if (auto it = index.tails.find(normal); it != index.tails.end()) return only(it->second);
  const std::string last(last_component(normal));
  if (last.empty() || last == normal) return std::nullopt;
  Positions fits;
  if (auto it = index.full.find(last); it != index.full.end()) fits = it->second;
  if (auto it = index.tails.find(last); it != index.tails.end()) fits.insert(fits.end(), it->second.begin(), it->second.end());
  return only(fits);
}

bool index_matches(const ZipNameIndex& index, const ZipArchive& archive, std::uint64_t pos) {
  auto it = index.known.find(pos);
  return it != index.known.end() && pos < archive.entries().size() && archive.entries()[pos].name == it->second.name;
}

std::string cache_key(const fs::path& origin) {
  std::error_code ec;
  fs::path abs = fs::absolute(origin, ec);
  return (ec ? origin : abs).lexically_normal().string();
}

MediaIdentity identity_of(const platform::FileInfo& info) {
  return MediaIdentity{
      info.size, std::chrono::duration_cast<std::chrono::nanoseconds>(info.modified.time_since_epoch()).count(),
      info.file_number};
}

MediaIdentity identity_of(const ZipEntry& entry) { return MediaIdentity{entry.size, entry.crc32, 0}; }

Result<MediaStream> not_found(std::string_view name) {
  return fail_text("mídia não encontrada: " + std::string(name));
}

}  // namespace

bool zip_entry_matches(std::string_view entry_name, std::string_view media_name) {
  std::string e = normalize_media_name(entry_name);
  std::string m = normalize_media_name(media_name);
  return e == m || ends_with_slash_and(e, m) || ends_with_slash_and(m, e) || last_component(e) == last_component(m);
}

std::optional<fs::path> media_path_in_folder(const fs::path& folder, std::string_view name) {
  // A NUL would end the name the system sees: another file than the one named.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::size_t lead = s.find_first_not_of('/');
  s.erase(0, lead == std::string::npos ? s.size() : lead);

  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  std::string_view rest = s;
  for (;;) {
    if (stays_inside(rest) && !rest.empty()) {
      fs::path resolved = fs::canonical(root / fs::path(std::string(rest)), ec);
      if (!ec && is_within(root, resolved) && resolved != root && regular_file_exists(resolved)) return resolved;
    }
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

MediaStream::MediaStream(ZipEntryStream entry) : entry_(std::move(entry)), identity_(identity_of(entry_->entry())) {}

MediaStream::MediaStream(MediaStream&&) noexcept = default;

MediaStream& MediaStream::operator=(MediaStream&&) noexcept = default;

MediaStream::~MediaStream() = default;

Result<std::size_t> MediaStream::read(char* out, std::size_t n) {
  if (entry_) return entry_->read(out, n);
  return platform::file_system().read(fd_, out, n);
}

struct MediaStreamAccess {
  static MediaStream make(UniqueFd fd, MediaIdentity identity) { return MediaStream(std::move(fd), identity); }
  static MediaStream make(ZipEntryStream entry) { return MediaStream(std::move(entry)); }
};

namespace {

Result<ArchiveStamp> stamp_of(const fs::path& archive) {
  LAV_TRY(info, platform::file_system().info(nullptr, archive, platform::Links::Follow));
  return ArchiveStamp{info.size, info.modified, info.status_changed, info.file_number};
}

// The cached index of the archive while its stamp is unchanged, else null.
std::shared_ptr<const ZipNameIndex> cached_index(const std::string& key, const ArchiveStamp& stamp) {
  auto& cache = zip_index_cache();
  std::lock_guard<std::mutex> l(cache.mutex);
  auto it = cache.entries.find(key);
  if (it != cache.entries.end() && it->second.stamp == stamp) return it->second.index;
  return nullptr;
}

void store_index(const std::string& key, const ArchiveStamp& stamp, std::shared_ptr<const ZipNameIndex> index) {
  auto& cache = zip_index_cache();
  std::lock_guard<std::mutex> l(cache.mutex);
  cache.entries[key] = CachedIndex{stamp, std::move(index)};
}

}  // namespace

// An archive opened once, with the name index that describes it.
struct IndexedArchive {
  ZipArchive archive;
  std::shared_ptr<const ZipNameIndex> index;
  std::string key;
  ArchiveStamp stamp;
};

namespace {

Result<IndexedArchive> open_indexed(const fs::path& origin) {
  // The stamp is taken before the archive is read: a change in between
  // makes the stored index stale at once rather than wrongly current.
  LAV_TRY(stamp, stamp_of(origin));
  std::string key = cache_key(origin);
  std::shared_ptr<const ZipNameIndex> index = cached_index(key, stamp);
  LAV_TRY(archive, ZipArchive::open(origin));
  if (!index) {
    index = build_index(archive);
    store_index(key, stamp, index);
  }
  return IndexedArchive{std::move(archive), std::move(index), std::move(key), stamp};
}

// The position of the entry that the name selects in the opened archive.
Result<std::uint64_t> locate(IndexedArchive& a, std::string_view name) {
  auto pos = find_in_index(*a.index, name);
  if (pos && !index_matches(*a.index, a.archive, *pos)) {
    // Same size and time, other contents: the index no longer describes it.
    a.index = build_index(a.archive);
    store_index(a.key, a.stamp, a.index);
    pos = find_in_index(*a.index, name);
  }
  if (!pos) return fail_text("mídia não encontrada: " + std::string(name));
  if (auto it = a.index->broken.find(*pos); it != a.index->broken.end()) return fail(it->second);
  return *pos;
}

Result<MediaStream> open_in_folder(const fs::path& origin, std::string_view name) {
  auto path = media_path_in_folder(origin, name);
  if (!path) return not_found(name);
  auto& disk = platform::file_system();
  // The resolved path holds no link; refuse one put there since.
  LAV_TRY(fd, disk.open_read(nullptr, *path, platform::Links::Refuse));
  LAV_TRY(info, disk.info(fd));
  return MediaStreamAccess::make(std::move(fd), identity_of(info));
}

Error too_big(std::string_view name, std::uint64_t max_bytes) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  const std::string limit = max_bytes >= MiB && max_bytes % MiB == 0 ? std::to_string(max_bytes / MiB) + " MiB"
                                                                     : std::to_string(max_bytes) + " bytes";
  return Error{"mídia grande demais para ser carregada na memória: " + std::string(name) + " (acima do limite de " +
               limit + ")"};
}

}  // namespace

Result<MediaStream> open_media(const fs::path& origin, std::string_view name) {
  // No file name holds a NUL: the system would read the name only up to it.
  if (name.find('\0') != std::string_view::npos) return not_found(name);
  if (folder_exists(origin)) return open_in_folder(origin, name);
  LAV_TRY(archive, open_indexed(origin));
  LAV_TRY(pos, locate(archive, name));
  LAV_TRY(stream, archive.archive.open_entry(pos));
  return MediaStreamAccess::make(std::move(stream));
}

Result<MediaIdentity> media_identity(const fs::path& origin, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail_text("mídia não encontrada: " + std::string(name));
  if (folder_exists(origin)) {
    auto path = media_path_in_folder(origin, name);
    if (!path) return fail_text("mídia não encontrada: " + std::string(name));
    LAV_TRY(info, platform::file_system().info(nullptr, *path, platform::Links::Refuse));
    return identity_of(info);
  }
  // While the archive file keeps its stamp, its cached index answers
  // without the archive being opened and its central directory read again.
  LAV_TRY(stamp, stamp_of(origin));
  if (auto index = cached_index(cache_key(origin), stamp)) {
    if (auto pos = find_in_index(*index, name)) {
      if (auto it = index->broken.find(*pos); it != index->broken.end()) return fail(it->second);
      const ZipNameIndex::Known& known = index->known.at(*pos);
      return MediaIdentity{known.size, known.crc32, 0};
    }
  }
  LAV_TRY(archive, open_indexed(origin));
  LAV_TRY(pos, locate(archive, name));
  return identity_of(archive.archive.entries()[pos]);
}

MediaReader::MediaReader(fs::path origin) : origin_(std::move(origin)) {}

MediaReader::MediaReader(MediaReader&&) noexcept = default;

MediaReader& MediaReader::operator=(MediaReader&&) noexcept = default;

MediaReader::~MediaReader() = default;

Result<IndexedArchive*> MediaReader::archive() {
  if (failed_) return fail(*failed_);
  if (!archive_) {
    auto opened = open_indexed(origin_);
    if (!opened) {
      failed_ = opened.error();
      return fail(*failed_);
    }
    archive_ = std::make_unique<IndexedArchive>(std::move(opened).value());
  }
  return archive_.get();
}

bool MediaReader::folder() {
  if (!folder_) folder_ = folder_exists(origin_);
  return *folder_;
}

Result<MediaStream> MediaReader::open(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return not_found(name);
  if (folder()) return open_in_folder(origin_, name);
  LAV_TRY(archive, this->archive());
  LAV_TRY(pos, locate(*archive, name));
  LAV_TRY(stream, archive->archive.open_entry(pos));
  return MediaStreamAccess::make(std::move(stream));
}

Status MediaReader::find(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail(not_found(name).error());
  if (folder()) {
    if (!media_path_in_folder(origin_, name)) return fail(not_found(name).error());
    return {};
  }
  LAV_TRY(archive, this->archive());
  LAV_TRY_STATUS(locate(*archive, name));
  return {};
}

void forget_zip_index(const fs::path& archive) {
  auto& cache = zip_index_cache();
  std::lock_guard<std::mutex> l(cache.mutex);
  cache.entries.erase(cache_key(archive));
}

Result<MediaFile> read_media_file(const fs::path& origin, std::string_view name, std::uint64_t max_bytes) {
  LAV_TRY(stream, open_media(origin, name));
  MediaFile file{std::string(), stream.identity()};
  if (file.identity.size > max_bytes) return fail(too_big(name, max_bytes));
  // A file's size is what it holds (when nothing writes to it meanwhile),
  // and its buffer is taken at once. An archive entry's size is only what
  // the archive declares: its buffer grows from what is read, doubling up
  // to that size, so that a size that lies costs no memory up front.
  constexpr std::uint64_t kFirstChunk = std::uint64_t{1} << 20;
  const bool entry = file.identity.file == 0;
  std::string& out = file.bytes;
  out.resize(static_cast<std::size_t>(entry ? std::min(file.identity.size, kFirstChunk) : file.identity.size));
  std::size_t used = 0;
  for (;;) {
    if (used == out.size() && used < file.identity.size)
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.identity.size, std::uint64_t{used} * 2)));
    if (used < out.size()) {
      LAV_TRY(got, stream.read(out.data() + used, out.size() - used));
      if (got == 0) break;
      used += got;
      continue;
    }
    char more[16384];
    LAV_TRY(got, stream.read(more, sizeof more));
    if (got == 0) break;
    if (used + got > max_bytes) return fail(too_big(name, max_bytes));
    out.append(more, got);
    used += got;
  }
  out.resize(used);
  if (out.capacity() > used) out.shrink_to_fit();
  return file;
}

Result<std::string> resolve_media(const fs::path& origin, std::string_view name) {
  LAV_TRY(file, read_media_file(origin, name, kZipWholeReadCap));
  return std::move(file.bytes);
}

}  // namespace lav
