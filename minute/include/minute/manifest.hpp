#pragma once
// Chapter 3 of the minute: every media file copied into "acervo", with the
// SHA-256 digest and size of the copy as it lies on disk.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "minute/chapters.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace lav {

// One media file copied beside the minute.
struct MediaCopy {
  std::string name;            // the file name as the messages hold it
  std::filesystem::path path;  // where the copy was written
  bool operator==(const MediaCopy&) const = default;
};

struct ManifestEntry {
  std::string name;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;
  bool operator==(const ManifestEntry&) const = default;
};

struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};

// Reads the file in 64 KiB blocks; the system's text on failure.
Result<FileDigest> hash_file(const std::filesystem::path& path);
// The same for a file of an open folder, a link in its place refused.
Result<FileDigest> hash_file_in(const UniqueFd& folder, const std::filesystem::path& name);

// Hashes every copy and sorts the entries by name in byte order (stable).
// The first copy that cannot be read fails the whole manifest.
Result<std::vector<ManifestEntry>> build_manifest(std::span<const MediaCopy> copies);

// The entries by name in byte order (stable): the manifest's order.
void sort_manifest(std::vector<ManifestEntry>& entries);

std::string chapter3_text(std::span<const ManifestEntry> manifest, bool numbered, bool continuous);

// The chapter's paragraphs without its heading.
std::vector<Paragraph> chapter3_runs(std::span<const ManifestEntry> manifest, bool numbered, bool continuous);

}  // namespace lav
