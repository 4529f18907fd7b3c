#pragma once
// What a message's body stands for: an attached file, media the export left
// out, or text.
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace lav::whatsapp {

// The content of a trimmed message body that stands for an attached file
// or for media the export left out, written into `content` (a fresh
// message's); false, with `content` left as it is (an empty text), for a
// body of text, which the caller writes. `lower_buf` is scratch space the
// caller keeps.
bool set_media_content(MessageContent& content, std::string_view body, std::string& lower_buf);

}  // namespace lav::whatsapp
