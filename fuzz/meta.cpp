// The Meta reader: the input is cut at each form feed into the texts of one
// export's message files, each decoded as the import decodes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/meta.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = lav::fuzz::as_text(data, size);
  std::vector<std::string> texts;
  while (texts.size() < 8) {
    const auto cut = rest.find('\f');
    texts.push_back(lav::decode_utf8_lossy(rest.substr(0, cut)));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  (void)lav::parse_meta(texts);
  for (const std::string& t : texts) (void)lav::fix_meta_mojibake(t);
  return 0;
}
