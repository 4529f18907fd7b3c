#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace lav::platform {
namespace {

// Backing a block, whole or from any byte to any byte, leaves every byte of
// it as written, the partly covered pages at both ends too.
TEST(Memory, BackingForWritingKeepsTheContents) {
  std::vector<unsigned char> block(std::size_t{5} << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + 7);
  const std::vector<unsigned char> before = block;
  for (const auto& [from, bytes] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, block.size()}, {1, block.size() - 1}, {4095, 3 * 4096 + 2}, {100, 10}, {0, 0}}) {
    back_for_writing(block.data() + from, bytes);
    ASSERT_EQ(block, before) << from << " + " << bytes;
  }
  back_for_writing(nullptr, 0);
}

}  // namespace
}  // namespace lav::platform
