/*
 * Converts media kinds and chat sources to and from their spellings, using the enum value as an
 * index into constant tables. The reverse lookups scan those tables, match case exactly and give
 * nothing for an unknown spelling.
 */
#include "core/model.hpp"

#include <array>

namespace lav {

namespace {
// Entries must stand in the enumerator order of `MediaKind`: "video" at index 3 is read back as
// the enumerator of value 3.
constexpr std::array<std::string_view, 8> kKinds = {"voice_note", "audio",   "image",    "video",
                                                    "sticker",    "gif",     "document", "other"};
constexpr std::array<std::string_view, 4> kSources = {"whats_app", "telegram", "meta", "discord"};
constexpr std::array<std::string_view, 4> kSourceNames = {"WhatsApp", "Telegram", "Meta", "Discord"};
}  // namespace

std::string_view spelling(MediaKind k) noexcept { return kKinds[static_cast<std::size_t>(k)]; }
std::string_view spelling(ChatSource s) noexcept { return kSources[static_cast<std::size_t>(s)]; }
std::string_view display_name(ChatSource s) noexcept { return kSourceNames[static_cast<std::size_t>(s)]; }

std::optional<MediaKind> media_kind_from_spelling(std::string_view s) noexcept {
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == s) return static_cast<MediaKind>(i);
  return std::nullopt;
}

std::optional<ChatSource> chat_source_from_spelling(std::string_view s) noexcept {
  for (std::size_t i = 0; i < kSources.size(); ++i)
    if (kSources[i] == s) return static_cast<ChatSource>(i);
  return std::nullopt;
}

}  // namespace lav
