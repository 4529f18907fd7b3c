/*
 * Finds the chat texts in what the user chose: a single file, a folder or a ZIP archive. Each
 * search tests for a folder before it looks at a ".zip" extension, so a folder named like an
 * archive is searched as a folder. The texts are returned with the place they came from. For
 * Telegram, Meta and Discord an empty optional means that nothing fitted and an error that a read
 * failed; the WhatsApp search reports both as errors. Files and archive entries alike pass through
 * lossy UTF-8 decoding.
 */
#include "core/export_finder.hpp"

#include <algorithm>
#include <map>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/zip.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"

namespace lav {

namespace fs = std::filesystem;

// Splits at either separator, since entry names in an archive may use both; a name ending in one
// gives an empty base name.
std::string_view base_name(std::string_view name) {
  std::size_t p = name.find_last_of("/\\");
  return p == std::string_view::npos ? name : name.substr(p + 1);
}

bool is_meta_message_file(std::string_view name) {
  if (!istarts_with(name, "message_") || !iends_with(name, ".json")) return false;
  // Strips the 8 characters of "message_" and the 5 of ".json": "message_1.json" has 14 and leaves
  // "1", while "message_.json" has 13, leaves nothing and is refused.
  std::string_view mid = name.substr(8, name.size() >= 13 ? name.size() - 13 : 0);
  if (name.size() < 14 || mid.empty()) return false;
  return std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_whatsapp_chat_name(std::string_view name) {
  // The three names are ASCII; no other character lower-cases into them.
  return iequals(name, "_chat.txt") || istarts_with(name, "conversa do whatsapp com") ||
         istarts_with(name, "whatsapp chat with");
}

Result<std::string> read_text_file(const fs::path& path) {
  LAV_TRY(bytes, read_file(path));
  return decode_utf8_lossy(std::move(bytes));
}

namespace {

std::string name_text(const fs::path& p) { return path_text(p.filename()); }

// The extension of the file name, "" when there is none (".txt" has none).
std::string extension(const fs::path& p) {
  std::string name = name_text(p);
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool has_extension(const fs::path& p, std::string_view ext) { return iequals(extension(p), ext); }

bool is_regular(const fs::path& p) { return regular_file_exists(p); }
bool is_folder(const fs::path& p) { return folder_exists(p); }

fs::path parent_or_self(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? p : parent;
}

// The folder's entries sorted by the bytes of their names, so that every
// "first" is the same on every machine; unreadable entries are skipped.
Result<std::vector<fs::path>> list_folder(const fs::path& dir) {
  LAV_TRY(out, platform::file_system().list_folder(dir));
  std::sort(out.begin(), out.end());
  return out;
}

// Every entry below the folder that is not a folder, at any depth, in path
// order; folders reached through symbolic links are not entered, and
// unreadable folders are skipped.
void collect_files(const fs::path& dir, std::vector<fs::path>& out) {
  auto& disk = platform::file_system();
  auto entries = disk.list_folder(dir);
  if (!entries) return;  // an unreadable folder is skipped
  for (const fs::path& e : *entries) {
    // With Refuse a link is reported as a link and not as its target, which keeps the recursion
    // from following one back into a folder above it.
    auto info = disk.info(nullptr, e, platform::Links::Refuse);
    if (!info) continue;
    if (info->kind == platform::FileKind::Folder) {
      collect_files(e, out);
    } else if (info->kind == platform::FileKind::Link) {
      // A link is listed unless it leads to a folder, which is not entered.
      auto target = disk.info(nullptr, e, platform::Links::Follow);
      // A link whose target cannot be examined is listed too; find_discord_exports tests each path
      // again with is_regular.
      if (!target || target->kind != platform::FileKind::Folder) out.push_back(e);
    } else {
      out.push_back(e);
    }
  }
}

std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  collect_files(dir, out);
  // The recursion appends in the order the disk lists entries, so one sort at the end puts whole
  // paths in order.
  std::sort(out.begin(), out.end());
  return out;
}

// "result.json" in a folder: the exact name, else one that differs only in
// ASCII letter case.
std::optional<fs::path> result_json_in(const fs::path& dir) {
  if (is_regular(dir / "result.json")) return dir / "result.json";
  auto entries = list_folder(dir);
  if (!entries) return std::nullopt;
  // The listing is sorted, so with both spellings present "RESULT.JSON" wins over "Result.json":
  // "E" comes before "e".
  for (const fs::path& e : *entries)
    if (iequals(name_text(e), "result.json") && is_regular(e)) return e;
  return std::nullopt;
}

// Reads the numbered files directly in one folder, in byte order of their names: message_1.json,
// message_10.json, message_2.json. One file that cannot be read fails the whole reading, so no
// group is returned with a gap.
Result<std::vector<std::string>> read_meta_message_files(const fs::path& dir) {
  LAV_TRY(entries, list_folder(dir));
  std::vector<std::string> texts;
  for (const fs::path& e : entries) {
    if (!is_meta_message_file(name_text(e)) || !is_regular(e)) continue;
    LAV_TRY(t, read_text_file(e));
    texts.push_back(std::move(t));
  }
  return texts;
}

void walk_export_folder(const fs::path& dir, int depth, std::vector<fs::path>& found) {
  // The chosen folder is depth 0, so folders up to six levels below it are examined.
  if (depth == 7) return;
  auto entries = list_folder(dir);
  if (!entries) return;
  bool marked = false;
  std::vector<fs::path> subfolders;
  for (const fs::path& e : *entries) {
    auto info = platform::file_system().info(nullptr, e, platform::Links::Refuse);
    if (!info) continue;
    if (info->kind == platform::FileKind::Folder)
      subfolders.push_back(e);
    else if (is_meta_message_file(name_text(e)) && is_regular(e))
      marked = true;
  }
  // A folder is recorded once, however many numbered files it holds, and its subfolders are
  // searched either way. Links to folders are not entered, because their kind is not Folder.
  if (marked) found.push_back(dir);
  for (const fs::path& s : subfolders) walk_export_folder(s, depth + 1, found);
}

Result<std::string> read_entry_text(const ZipArchive& zip, const ZipEntry& e) {
  // Uses the default cap, so an entry over 1 GiB decompressed is refused with an error.
  LAV_TRY(bytes, zip.read_whole(e.index));
  return decode_utf8_lossy(std::move(bytes));
}

}  // namespace

// Tries the chosen file itself, then the chosen folder, then its direct subfolders in name order,
// then the entries of an archive, and stops at the first match. The origin returned for a folder
// search is the folder that holds the file, which may be a subfolder of the chosen one.
FinderOutcome<std::string> read_telegram_result_json(const fs::path& chosen) {
  using Found = FoundExport<std::string>;
  if (is_regular(chosen) && iequals(name_text(chosen), "result.json")) {
    LAV_TRY(t, read_text_file(chosen));
    return std::optional<Found>(Found{std::move(t), parent_or_self(chosen)});
  }
  if (is_folder(chosen)) {
    std::optional<fs::path> file = result_json_in(chosen);
    fs::path origin = chosen;
    if (!file) {
      auto entries = list_folder(chosen);
      if (!entries) return std::optional<Found>{};
      for (const fs::path& e : *entries) {
        if (!is_folder(e)) continue;
        if ((file = result_json_in(e))) {
          origin = e;
          break;
        }
      }
    }
    if (!file) return std::optional<Found>{};
    LAV_TRY(t, read_text_file(*file));
    return std::optional<Found>(Found{std::move(t), origin});
  }
  if (has_extension(chosen, "zip")) {
    LAV_TRY(zip, ZipArchive::open(chosen));
    for (const ZipEntry& e : zip.entries()) {
      if (!e.is_file() || !iequals(base_name(e.name), "result.json")) continue;
      LAV_TRY(t, read_entry_text(zip, e));
      return std::optional<Found>(Found{std::move(t), chosen});
    }
  }
  return std::optional<Found>{};
}

FinderOutcome<std::vector<std::vector<std::string>>> find_meta_exports(const fs::path& chosen) {
  using Groups = std::vector<std::vector<std::string>>;
  using Found = FoundExport<Groups>;
  if (is_regular(chosen) && is_meta_message_file(name_text(chosen))) {
    // Choosing one numbered file brings in its siblings, since the whole folder is read as one
    // group.
    fs::path dir = parent_or_self(chosen);
    LAV_TRY(texts, read_meta_message_files(dir));
    if (texts.empty()) return std::optional<Found>{};
    return std::optional<Found>(Found{Groups{std::move(texts)}, dir});
  }
  if (is_folder(chosen)) {
    LAV_TRY(texts, read_meta_message_files(chosen));
    // Numbered files directly in the chosen folder settle the search, and subfolders are then not
    // visited. Otherwise each folder found below becomes a group of its own.
    if (!texts.empty()) return std::optional<Found>(Found{Groups{std::move(texts)}, chosen});
    std::vector<fs::path> folders;
    walk_export_folder(chosen, 0, folders);
    std::sort(folders.begin(), folders.end());
    Groups groups;
    for (const fs::path& dir : folders) {
      LAV_TRY(group, read_meta_message_files(dir));
      if (!group.empty()) groups.push_back(std::move(group));
    }
    if (groups.empty()) return std::optional<Found>{};
    return std::optional<Found>(Found{std::move(groups), chosen});
  }
  if (has_extension(chosen, "zip")) {
    LAV_TRY(zip, ZipArchive::open(chosen));
    // The pointers refer into zip.entries(), so zip must stay alive and unmoved while the map is
    // in use.
    std::map<std::string, std::vector<const ZipEntry*>> by_folder;  // byte order of the keys
    for (const ZipEntry& e : zip.entries()) {
      if (!e.is_file() || !is_meta_message_file(base_name(e.name))) continue;
      std::size_t sep = e.name.find_last_of("/\\");
      // Grouped by the path before the last separator: "a/b/message_1.json" goes under "a/b", an
      // entry at the root under the empty key. Within a group the entries keep the archive's
      // order.
      by_folder[sep == std::string::npos ? std::string() : e.name.substr(0, sep)].push_back(&e);
    }
    if (by_folder.empty()) return std::optional<Found>{};
    Groups groups;
    for (const auto& [key, entries] : by_folder) {
      std::vector<std::string> group;
      for (const ZipEntry* e : entries) {
        LAV_TRY(t, read_entry_text(zip, *e));
        group.push_back(std::move(t));
      }
      groups.push_back(std::move(group));
    }
    return std::optional<Found>(Found{std::move(groups), chosen});
  }
  return std::optional<Found>{};
}

// The name narrows the candidates to ".json", then is_discord_text decides by content. Texts it
// refuses are left out without an error, but one candidate that cannot be read fails the whole
// search.
FinderOutcome<std::vector<std::string>> find_discord_exports(const fs::path& chosen,
                                                             bool (*is_discord_text)(std::string_view)) {
  using Found = FoundExport<std::vector<std::string>>;
  // Tests the end of the path instead of extension(), so a file named just ".json" passes.
  auto is_json_name = [](const fs::path& p) { return iends_with(path_text(p), ".json"); };
  if (is_regular(chosen) && is_json_name(chosen)) {
    LAV_TRY(t, read_text_file(chosen));
    if (!is_discord_text(t)) return std::optional<Found>{};
    return std::optional<Found>(Found{{std::move(t)}, parent_or_self(chosen)});
  }
  if (is_folder(chosen)) {
    std::vector<std::string> kept;
    for (const fs::path& e : files_under(chosen)) {
      if (!is_json_name(e) || !is_regular(e)) continue;
      LAV_TRY(t, read_text_file(e));
      if (is_discord_text(t)) kept.push_back(std::move(t));
    }
    if (kept.empty()) return std::optional<Found>{};
    return std::optional<Found>(Found{std::move(kept), chosen});
  }
  if (has_extension(chosen, "zip")) {
    LAV_TRY(zip, ZipArchive::open(chosen));
    std::vector<std::string> kept;
    for (const ZipEntry& e : zip.entries()) {
      if (!e.is_file() || !iends_with(e.name, ".json")) continue;
      LAV_TRY(t, read_entry_text(zip, e));
      if (is_discord_text(t)) kept.push_back(std::move(t));
    }
    if (kept.empty()) return std::optional<Found>{};
    return std::optional<Found>(Found{std::move(kept), chosen});
  }
  return std::optional<Found>{};
}

Result<WhatsAppText> find_whatsapp_text(const fs::path& chosen) {
  if (is_folder(chosen)) {
    LAV_TRY(entries, list_folder(chosen));
    const fs::path* pick = nullptr;
    for (const fs::path& e : entries) {
      if (!has_extension(e, "txt")) continue;
      // The first .txt is kept as a fallback; a known chat name replaces it and ends the loop.
      // With "Leia.txt" and "_chat.txt" the first is picked and then replaced, while "Leia.txt"
      // alone stays the pick.
      if (!pick) pick = &e;
      if (is_whatsapp_chat_name(name_text(e))) {
        pick = &e;
        break;
      }
    }
    if (!pick) return fail_text("não encontrei o arquivo .txt da conversa na pasta");
    LAV_TRY(t, read_text_file(*pick));
    return WhatsAppText{std::move(t), chosen, name_text(*pick)};
  }
  if (has_extension(chosen, "zip")) {
    LAV_TRY(zip, ZipArchive::open(chosen));
    const ZipEntry* pick = nullptr;
    for (const ZipEntry& e : zip.entries()) {
      if (!e.is_file() || !iends_with(e.name, ".txt")) continue;
      if (!pick) pick = &e;
      // The base name is compared, so a chat text inside a folder of the archive is recognised;
      // the name returned is still the full entry name.
      if (is_whatsapp_chat_name(base_name(e.name))) {
        pick = &e;
        break;
      }
    }
    if (!pick) return fail_text("o .zip não contém o arquivo .txt da conversa");
    LAV_TRY(t, read_entry_text(zip, *pick));
    return WhatsAppText{std::move(t), chosen, pick->name};
  }
  if (has_extension(chosen, "txt")) {
    LAV_TRY(t, read_text_file(chosen));
    // The media of a chosen chat text lie beside it.
    return WhatsAppText{std::move(t), parent_or_self(chosen), name_text(chosen)};
  }
  return fail_text("aponte a pasta exportada, o arquivo .zip ou o .txt da conversa");
}

}  // namespace lav
