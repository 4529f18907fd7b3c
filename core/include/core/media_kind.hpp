#pragma once
// The kind of a media file told from its name alone: WhatsApp's own name
// prefixes first, then the extension.
#include <string_view>

#include "core/model.hpp"

namespace lav {

// "PTT-", "STK-", "GIF-", "IMG-", "VID-" (any ASCII case) at the start of the
// name decide; otherwise the extension after the last "." (ASCII case
// ignored). A name it does not recognise is `other`.
MediaKind media_kind_from_filename(std::string_view name) noexcept;

}  // namespace lav
