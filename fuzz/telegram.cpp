// The Telegram reader: any bytes, decoded as the import decodes result.json.
#include <cstddef>
#include <cstdint>

#include "core/telegram.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = lav::decode_utf8_lossy(lav::fuzz::as_text(data, size));
  auto conversation = lav::parse_telegram(text);
  if (!conversation) (void)lav::describe_telegram_error(conversation.error());
  return 0;
}
