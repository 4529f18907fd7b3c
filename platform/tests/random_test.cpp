#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace lav::platform {
namespace {

// Draws of 128 bits never repeat and use every byte position.
TEST(Random, DrawsDifferAndFillEveryByte) {
  std::set<std::array<std::uint8_t, 16>> seen;
  std::array<bool, 16> nonzero{};
  for (int i = 0; i < 64; ++i) {
    std::array<std::uint8_t, 16> bytes{};
    ASSERT_TRUE(fill_random(bytes).ok());
    seen.insert(bytes);
    for (std::size_t k = 0; k < bytes.size(); ++k) nonzero[k] = nonzero[k] || bytes[k] != 0;
  }
  EXPECT_EQ(seen.size(), 64u);
  for (bool b : nonzero) EXPECT_TRUE(b);
  EXPECT_TRUE(fill_random({}).ok());
}

}  // namespace
}  // namespace lav::platform
