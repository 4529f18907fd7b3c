// The WhatsApp chat reader: any bytes as a chat text. The text as the import
// hands it over (decoded, any byte-order mark dropped) must give the same
// conversation read in one piece and in three, on threads; the raw bytes are
// read too, for the reader's own decoding; and the quick reading of the
// line prefixes must give what the patterns give, on the raw bytes as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "core/whatsapp.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto raw = lav::fuzz::as_text(data, size);
  const std::string text = lav::decode_utf8_lossy(raw);
  const auto whole = lav::parse_whatsapp_in_pieces(text, 1);
  const auto pieces = lav::parse_whatsapp_in_pieces(text, 3);
  LAV_FUZZ_EXPECT(whole.ok() == pieces.ok());
  if (whole.ok() && pieces.ok()) LAV_FUZZ_EXPECT(*whole == *pieces);
  if (!whole.ok() && !pieces.ok()) LAV_FUZZ_EXPECT(whole.error() == pieces.error());
  // Text known to be well-formed is not checked again, and reads the same.
  const auto trusted = lav::parse_whatsapp(text, lav::Utf8State::valid);
  LAV_FUZZ_EXPECT(trusted.ok() == whole.ok());
  if (trusted.ok() && whole.ok()) LAV_FUZZ_EXPECT(*trusted == *whole);
  const auto raw_quick = lav::parse_whatsapp_in_pieces(raw, 1);
  const auto raw_patterns = lav::parse_whatsapp_by_patterns(raw);
  LAV_FUZZ_EXPECT(raw_quick.ok() == raw_patterns.ok());
  if (raw_quick.ok() && raw_patterns.ok()) LAV_FUZZ_EXPECT(*raw_quick == *raw_patterns);
  if (!raw_quick.ok() && !raw_patterns.ok()) LAV_FUZZ_EXPECT(raw_quick.error() == raw_patterns.error());
  const auto patterns = lav::parse_whatsapp_by_patterns(text);
  LAV_FUZZ_EXPECT(whole.ok() == patterns.ok());
  if (whole.ok() && patterns.ok()) LAV_FUZZ_EXPECT(*whole == *patterns);
  (void)lav::parse_whatsapp_in_pieces(raw, 3);
  (void)lav::parse_whatsapp_datetime(raw.substr(0, 64));
  (void)lav::strip_direction_marks(raw);
  return 0;
}
