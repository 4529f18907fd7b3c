/*
 * Checks hex_lower and Sha256 against known results, with the hash computed both in one call and
 * through two updates.
 */
#include "core/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lav {
namespace {

TEST(HexLower, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_lower(std::string_view()), "");
  // The explicit length keeps the zero byte, which would otherwise end the string early.
  EXPECT_EQ(hex_lower(std::string("\x0a\xff\x00\x9b", 4)), "0aff009b");
  const std::uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(hex_lower(bytes), "0123456789abcdef");
}

TEST(Sha256, KnownDigestsWholeAndFedInPieces) {
  const struct {
    std::string text;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256::hex_of(c.text), c.digest) << c.text;
    // Both ends are included, so an empty first or second piece is covered too. The 56-byte text
    // needs a second 64-byte block for its padding.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      Sha256 sha;
      sha.update(std::string_view(c.text).substr(0, cut));
      sha.update(c.text.data() + cut, c.text.size() - cut);
      EXPECT_EQ(sha.finish_hex(), c.digest) << c.text << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace lav
