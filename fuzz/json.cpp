// The JSON reader: strict and lossy reading of any bytes; what it reads is
// written back and read again to the same value.
#include <cstddef>
#include <cstdint>

#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = lav::fuzz::as_text(data, size);
  auto lossy = lav::json::parse_lossy(text);
  if (lav::is_valid_utf8(text)) {
    auto strict = lav::json::parse(text);
    LAV_FUZZ_EXPECT(strict.ok() == lossy.ok());
    if (strict.ok()) LAV_FUZZ_EXPECT(*strict == *lossy);
  }
  if (lossy.ok()) {
    (void)lav::json::describe_found(*lossy);
    const std::string compact = lav::json::to_compact(*lossy);
    auto again = lav::json::parse(compact);
    LAV_FUZZ_EXPECT(again.ok());
    LAV_FUZZ_EXPECT(*again == *lossy);
    (void)lav::json::to_pretty(*lossy);
  } else {
    (void)lossy.error().message();
  }
  return 0;
}
