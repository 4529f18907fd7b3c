// Audio decoding: the first byte picks the file's extension (and with it the
// road: MP4, Ogg or the general one), the rest is the file.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/decode.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::array<const char*, 16> kExtensions = {"mp4", "m4a", "mov", "m4v", "ogg", "opus", "oga", "mp3",
                                                     "wav", "flac", "aac", "amr", "3gp", "mkv", "webm", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string ext = kExtensions[data[0] % kExtensions.size()];
  const auto path = lav::fuzz::temp_folder().write(ext.empty() ? "input" : "input." + ext,
                                                   lav::fuzz::as_text(data + 1, size - 1));
  auto samples = lav::audio::decode_to_16k_mono(path);
  if (samples) {
    // What the engine is given: numbers within full scale.
    for (const float s : *samples) LAV_FUZZ_EXPECT(std::isfinite(s) && s >= -1.0f && s <= 1.0f);
  } else {
    (void)samples.error().message();
  }
  return 0;
}
