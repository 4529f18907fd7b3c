// Chapter 3: the hashed manifest of the "acervo" copies.
#include "minute/manifest.hpp"

#include <algorithm>
#include <memory>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"

namespace lav {

namespace {

// Streams files through SHA-256 and turns the resulting names, digests and sizes into chapter 3,
// as plain text or as styled paragraphs. Both ways of opening a file end in the same read loop.
// The renderers number entries by position and do not sort, so the manifest must be sorted before
// it reaches them.
constexpr std::size_t kBlock = 65536;

std::string entry_line(const ManifestEntry& e) {
  return e.name + " (HASH SHA256: " + e.sha256 + " - " + std::to_string(e.size) + " bytes);";
}

Result<FileDigest> hash_open_file(const UniqueFd& fd) {
  auto& disk = platform::file_system();
  Sha256 sha;
  std::uint64_t size = 0;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    LAV_TRY(got, disk.read(fd, buf.get(), kBlock));
    // A read of zero bytes marks the end; an empty file still gets a digest, with size 0.
    if (got == 0) break;
    sha.update(buf.get(), got);
    // Counted from the bytes hashed, so size and digest describe the same reading.
    size += got;
  }
  return FileDigest{sha.finish_hex(), size};
}

}  // namespace

Result<FileDigest> hash_file(const std::filesystem::path& path) {
  LAV_TRY(fd, platform::file_system().open_read(nullptr, path, platform::Links::Follow));
  return hash_open_file(fd);
}

Result<FileDigest> hash_file_in(const UniqueFd& folder, const std::filesystem::path& name) {
  // A link under this name is refused, so the digest cannot come from a file elsewhere.
  LAV_TRY(fd, platform::file_system().open_read(&folder, name, platform::Links::Refuse));
  return hash_open_file(fd);
}

void sort_manifest(std::vector<ManifestEntry>& entries) {
  // Stable, so entries that compare equal keep their incoming order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return byte_less(a.name, b.name); });
}

Result<std::vector<ManifestEntry>> build_manifest(std::span<const MediaCopy> copies) {
  std::vector<ManifestEntry> entries;
  entries.reserve(copies.size());
  for (const MediaCopy& c : copies) {
    // The first file that fails ends the whole build; no partial manifest is returned.
    LAV_TRY(digest, hash_file(c.path));
    entries.push_back({c.name, std::move(digest.sha256), digest.size});
  }
  sort_manifest(entries);
  return entries;
}

std::string chapter3_text(std::span<const ManifestEntry> manifest, bool numbered, bool continuous) {
  std::string out = "CAPÍTULO 3 — MANIFESTO DE ARQUIVOS\n\n";
  // Follows every entry, the last included.
  const char* sep = continuous ? " " : "\n";
  std::uint64_t n = 0;
  for (const ManifestEntry& e : manifest) {
    ++n;
    if (numbered) out += std::to_string(n) + ") ";
    out += entry_line(e);
    out += sep;
  }
  return out;
}

std::vector<Paragraph> chapter3_runs(std::span<const ManifestEntry> manifest, bool numbered, bool continuous) {
  std::vector<Paragraph> paragraphs;
  std::uint64_t n = 0;
  for (const ManifestEntry& e : manifest) {
    Paragraph p;
    ++n;
    if (numbered) p.push_back({std::to_string(n) + ") ", RunStyle::EntryNumber});
    p.push_back({entry_line(e), RunStyle::Plain});
    paragraphs.push_back(std::move(p));
  }
  if (!continuous) return paragraphs;
  Paragraph merged;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // Spaces go only between entries: three entries get two.
    if (i > 0) merged.push_back({" ", RunStyle::Plain});
    for (auto& r : paragraphs[i]) merged.push_back(std::move(r));
  }
  // An empty manifest gives one empty paragraph here, but none when not continuous.
  return {std::move(merged)};
}

}  // namespace lav
