// Chapter 3: the hashed manifest of the "acervo" copies.
#include "minute/manifest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "platform/file_system.hpp"
#include "core/text.hpp"

namespace lav {

namespace {

constexpr std::size_t kBlock = 65536;

std::string entry_line(const ManifestEntry& e) {
  return e.name + " (HASH SHA256: " + e.sha256 + " - " + std::to_string(e.size) + " bytes);";
}

}  // namespace

std::string hex_lower(std::span<const unsigned char, 32> digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  LAV_CHECK(ctx_ && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) == 1,
            "SHA-256 unavailable");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  LAV_CHECK(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size) == 1, "SHA-256 update failed");
  size_ += size;
}

FileDigest Sha256::finish() {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  LAV_CHECK(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &len) == 1 && len == 32,
            "SHA-256 final failed");
  return FileDigest{hex_lower(digest), size_};
}

Result<FileDigest> hash_file(const std::filesystem::path& path) {
  auto& disk = platform::file_system();
  LAV_TRY(fd, disk.open_read(nullptr, path, platform::Links::Follow));
  Sha256 sha;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    LAV_TRY(got, disk.read(fd, buf.get(), kBlock));
    if (got == 0) break;
    sha.update(buf.get(), got);
  }
  return sha.finish();
}

void sort_manifest(std::vector<ManifestEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return byte_less(a.name, b.name); });
}

Result<std::vector<ManifestEntry>> build_manifest(std::span<const MediaCopy> copies) {
  std::vector<ManifestEntry> entries;
  entries.reserve(copies.size());
  for (const MediaCopy& c : copies) {
    LAV_TRY(digest, hash_file(c.path));
    entries.push_back({c.name, std::move(digest.sha256), digest.size});
  }
  sort_manifest(entries);
  return entries;
}

std::string chapter3_text(std::span<const ManifestEntry> manifest, bool numbered, bool continuous) {
  std::string out = "CAPÍTULO 3 — MANIFESTO DE ARQUIVOS\n\n";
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
    if (i > 0) merged.push_back({" ", RunStyle::Plain});
    for (auto& r : paragraphs[i]) merged.push_back(std::move(r));
  }
  return {std::move(merged)};
}

}  // namespace lav
