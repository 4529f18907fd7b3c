#pragma once
// The Discord channel reader for the JSON files of DiscordChatExporter: one
// file per channel becomes one Conversation of source discord, its messages
// in time order (UTC).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datetime.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

// True when the text is JSON whose root holds an array `messages` and either
// an object `channel` or a first message holding `author` and `timestamp`.
bool probe_discord(std::string_view text);

// A message time: RFC 3339 with an offset (given in UTC), else
// "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M:%S" or "%d/%m/%Y %H:%M" taken as
// they stand. Nullopt for an absent value, a non-string or any other text.
std::optional<LocalDateTime> parse_discord_timestamp(const json::Value* value);

// The (kind, file name) of one attachment: the url when it is a relative
// path, else the `fileName`, else the url; nullopt when both are empty.
std::optional<std::pair<MediaKind, std::string>> discord_attachment_ref(const json::Value& attachment);
// The accepted attachments of an `attachments` array, in array order.
std::vector<std::pair<MediaKind, std::string>> discord_attachment_refs(std::span<const json::Value> attachments);

// Reads one exported channel. Fails, with a text meant for the log only,
// when the text is not JSON or its root has no array `messages`.
Result<Conversation> parse_discord(std::string_view text);

}  // namespace lav
