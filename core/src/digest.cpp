/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and writes bytes as lower-case hex. A
 * Sha256 object owns one context from construction to destruction; of() runs the usual path of
 * construct, update and finish in one call.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

#include "platform/check.hpp"

namespace lav {

namespace {

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High four bits first, then the low four: 0xA7 gives "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  LAV_CHECK(ctx_ && EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr) == 1, "SHA-256 unavailable");
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  LAV_CHECK(EVP_DigestUpdate(as_ctx(ctx_), data, size) == 1, "SHA-256 update failed");
}

// Ends the hash held in the context, so no update() may follow on the same object.
Sha256::Digest Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  LAV_CHECK(EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len) == 1 && len == out.size(), "SHA-256 final failed");
  return out;
}

Sha256::Digest Sha256::of(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

}  // namespace lav
