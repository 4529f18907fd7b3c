#pragma once
// The Meta (Instagram, Facebook Messenger) reader: the message files
// "message_1.json", "message_2.json", ... of one conversation folder become
// one Conversation of source meta, its messages in time order (UTC).
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"
#include "platform/result.hpp"

namespace lav {

// Repairs a text whose UTF-8 bytes were each written as a character of its
// own ("JoÃ£o" -> "João"). A text with a character above U+00FF, or whose
// characters taken as bytes are not valid UTF-8, is returned unchanged.
std::string fix_meta_mojibake(std::string_view text);

// The media of one array key of a message object (`photos`, `videos`,
// `audio_files`, `gifs`, `files`): one (kind, uri) per element with a string
// `uri`, the uri as written. For `files` the kind comes from the file name,
// `other` read as `document`; for the other keys it is the given kind.
std::vector<std::pair<MediaKind, std::string>> meta_media_refs(const json::Value& message, std::string_view key,
                                                               MediaKind kind);

// Reads the texts of one conversation folder's message files, in path
// order. Fails, with a text meant for the log only, when the list is empty,
// a text is not JSON or has no array `messages`. Timestamps are the UTC
// times of `timestamp_ms`; names, titles and texts are repaired with
// fix_meta_mojibake; a message's author is its sender's participant id.
Result<Conversation> parse_meta(std::span<const std::string> texts);

}  // namespace lav
