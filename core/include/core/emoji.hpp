#pragma once
// Emoji in printed text: each emoji, or emoji sequence that forms one
// picture (flags, skin tones, joined families, keycaps, variation selectors),
// becomes "[Emoji: Unicode U+XXXX ...]" naming its code points, so the minute
// records what was sent whatever the printer's fonts.
#include <string>
#include <string_view>

namespace lav {

// A text without emoji comes back unchanged. The input is UTF-8.
std::string describe_emojis(std::string_view text);

}  // namespace lav
