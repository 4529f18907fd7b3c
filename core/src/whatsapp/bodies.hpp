#pragma once
// What a message's body stands for: an attached file, media the export left
// out, or text.
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace lav::whatsapp {

// The content of a trimmed message body, written into `content` (a fresh
// message's, which holds an empty text). `lower_buf` is scratch space the
// caller keeps.
void set_body_content(MessageContent& content, std::string_view body, std::string& lower_buf);

}  // namespace lav::whatsapp
