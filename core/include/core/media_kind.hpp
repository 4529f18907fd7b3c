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

// The kind's word as the minute and the review screen show it: "Áudio"
// (voice notes too), "Imagem", "Vídeo", "Figurinha", "GIF", "Documento",
// "Arquivo".
std::string_view media_kind_label(MediaKind kind) noexcept;

}  // namespace lav
