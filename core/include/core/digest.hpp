#pragma once
// The program's one SHA-256 (fed block by block) and its one hexadecimal
// form of bytes (lower-case digits, two per byte).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lav {

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// A failure of the digest itself breaks an invariant: the process ends.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed so far; the object is spent after it.
  Digest finish();
  std::string finish_hex() { return hex_lower(finish()); }

  static Digest of(std::string_view bytes);
  static std::string hex_of(std::string_view bytes) { return hex_lower(of(bytes)); }

 private:
  void* ctx_;
};

}  // namespace lav
