// The ZIP reader: any bytes as an archive file; every entry is checked, read
// whole and read as a stream in odd-sized chunks, whatever its method. Both
// reads of an entry must agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zip.hpp"
#include "fuzz_support.hpp"

namespace {

// Bounds the work of one input: entries beyond these are not read.
constexpr std::size_t kMaxEntries = 64;
constexpr std::uint64_t kWholeCap = std::uint64_t{8} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lav::fuzz::temp_folder().write("input.zip", lav::fuzz::as_text(data, size));
  auto archive = lav::ZipArchive::open(path);
  if (!archive) return 0;
  std::size_t seen = 0;
  for (const lav::ZipEntry& e : archive->entries()) {
    if (++seen > kMaxEntries) break;
    (void)archive->check_entry(e.index);
    auto whole = archive->read_whole(e.index, kWholeCap);
    auto stream = archive->open_entry(e.index);
    if (!stream) continue;
    std::string streamed;
    char chunk[777];
    bool failed = false;
    while (streamed.size() <= kWholeCap) {
      auto n = stream->read(chunk, sizeof chunk);
      if (!n) {
        failed = true;
        break;
      }
      if (*n == 0) break;
      streamed.append(chunk, *n);
    }
    if (whole && !failed) LAV_FUZZ_EXPECT(*whole == streamed);
  }
  return 0;
}
