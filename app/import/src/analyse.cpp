// Which format the chosen path holds, and its import.
#include <filesystem>

#include "app/import.hpp"
#include "core/discord.hpp"
#include "core/export_finder.hpp"
#include "core/meta.hpp"
#include "core/telegram.hpp"
#include "core/whatsapp.hpp"

namespace lav {

namespace {

// Content test handed to find_discord_exports, so the finder picks Discord exports by what
// probe_discord sees in the text.
bool is_discord_text(std::string_view text) { return probe_discord(text); }

}  // namespace

// Tries the finders in the order import_export_path uses. An error from one of the first three
// counts as "not this format" and the next is tried, whereas the import stops at it. The parse_
// functions are not run here, so true does not promise that the import will succeed.
bool recognises_export(const std::filesystem::path& origin) {
  if (auto t = read_telegram_result_json(origin); t && *t) return true;
  if (auto m = find_meta_exports(origin); m && *m) return true;
  if (auto d = find_discord_exports(origin, is_discord_text); d && *d) return true;
  return find_whatsapp_text(origin).ok();
}

Result<ExportSummary> import_export_path(const std::filesystem::path& chosen, AppState& state) {
  // An error ends the import with this finder's text; only an empty result passes on to the next
  // format.
  LAV_TRY(telegram, read_telegram_result_json(chosen));
  if (telegram) {
    auto c = parse_telegram(telegram->payload);
    if (!c) return fail_text(describe_telegram_error(c.error()));
    return install_conversation(std::move(c).value(), telegram->origin, state);
  }

  LAV_TRY(meta, find_meta_exports(chosen));
  if (meta) {
    std::vector<Conversation> found;
    for (const auto& group : meta->payload) {
      auto c = parse_meta(group);
      // A group that does not parse, or parses to no messages, is left out without failing the
      // others; the import fails only when none remains.
      if (c && !c->messages.empty()) found.push_back(std::move(c).value());
    }
    if (found.empty()) return fail_text("nenhuma conversa encontrada no export do Meta");
    return install_threads(std::move(found), meta->origin, state);
  }

  LAV_TRY(discord, find_discord_exports(chosen, is_discord_text));
  if (discord) {
    std::vector<Conversation> found;
    for (const auto& text : discord->payload) {
      auto c = parse_discord(text);
      if (c && !c->messages.empty()) found.push_back(std::move(c).value());
    }
    if (found.empty()) return fail_text("nenhuma conversa encontrada no export do Discord");
    return install_threads(std::move(found), discord->origin, state);
  }

  // Last in the chain and not tested for emptiness: when no format matched, this finder's error
  // text becomes the reply, as for an empty path.
  LAV_TRY(whatsapp, find_whatsapp_text(chosen));
  auto conversation = parse_whatsapp(whatsapp.text, Utf8State::valid);
  if (!conversation) return fail_text(describe_whatsapp_fault(conversation.error(), whatsapp.name));
  return install_conversation(std::move(conversation).value(), whatsapp.origin, state);
}

}  // namespace lav
