// The Discord reader: any bytes, decoded as the import decodes them, through
// the probe and the reader.
#include <cstddef>
#include <cstdint>

#include "core/discord.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = lav::decode_utf8_lossy(lav::fuzz::as_text(data, size));
  (void)lav::probe_discord(text);
  (void)lav::parse_discord(text);
  return 0;
}
