#pragma once
// Where an export of each format lies: the four finders, asked in the order
// Telegram, Meta, Discord, WhatsApp. A finder that recognises the chosen path
// returns the raw texts its reader parses and the export origin, the folder
// or .zip from which the media files are later read by name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace lav {

template <class T>
struct FoundExport {
  T payload;
  std::filesystem::path origin;
};

// Not found (nullopt), failed (the error text) or found.
template <class T>
using FinderOutcome = Result<std::optional<FoundExport<T>>>;

FinderOutcome<std::string> read_telegram_result_json(const std::filesystem::path& chosen);
// One group of texts per conversation folder.
FinderOutcome<std::vector<std::vector<std::string>>> find_meta_exports(const std::filesystem::path& chosen);
// One text per channel file that passes `is_discord_text`.
FinderOutcome<std::vector<std::string>> find_discord_exports(const std::filesystem::path& chosen,
                                                             bool (*is_discord_text)(std::string_view));

struct WhatsAppText {
  std::string text;              // well-formed UTF-8 (read_text_file)
  std::filesystem::path origin;  // the folder, the .zip, or the folder of a chosen .txt
  std::string name;              // the chat file's name (in an archive, its entry's name)
};
Result<WhatsAppText> find_whatsapp_text(const std::filesystem::path& chosen);

// Name tests.
bool is_meta_message_file(std::string_view name);
bool is_whatsapp_chat_name(std::string_view name);
// The text after the last "/" or "\".
std::string_view base_name(std::string_view name);

// The bytes of an export file as text: a leading byte-order mark dropped,
// invalid sequences replaced.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace lav
