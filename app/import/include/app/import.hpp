#pragma once
// Reading the chosen export, installing it into the working state, and the
// picker of a multi-conversation export.
#include <filesystem>
#include <vector>

#include "app/state.hpp"
#include "app/summary.hpp"

namespace lav {

// Imports the chat export at the chosen path into the working state,
// whichever of the known formats it holds.
Result<ExportSummary> import_export_path(const std::filesystem::path& chosen, AppState& state);
// Whether one of the export finders finds an export at the path.
bool recognises_export(const std::filesystem::path& origin);

// Meta and Discord times are stored in UTC: shifted to local time at import
// when the setting asks for it (a time that cannot be shifted stays).
void convert_times_to_local(Conversation& c);

// Both install under the state's conversation-change lock, and refuse with
// "já está processando" while a job runs.
Result<ExportSummary> install_conversation(Conversation c, const std::filesystem::path& origin, AppState& state);
// At least one conversation; several wait for the picker, most recent first.
Result<ExportSummary> install_threads(std::vector<Conversation> conversations, const std::filesystem::path& origin,
                                      AppState& state);

struct ThreadEntry {
  std::uint64_t index = 0;
  std::string title;
  std::vector<std::string> participants;
  std::uint64_t messages = 0;
  std::uint64_t audios = 0;
  std::uint64_t images = 0;
  std::optional<Date> date_from;
  std::optional<Date> date_to;
};
constexpr auto describe(std::type_identity<ThreadEntry>) {
  using E = ThreadEntry;
  return record<E>("ThreadEntry", field("index", &E::index), field("title", &E::title),
                   field("participants", &E::participants), field("messages", &E::messages),
                   field("audios", &E::audios), field("images", &E::images), field("date_from", &E::date_from),
                   field("date_to", &E::date_to));
}

std::vector<ThreadEntry> build_thread_entries(const std::vector<Conversation>& pending);
void write_thread_entry(json::Writer& w, const ThreadEntry& e);
void serialize_thread_list(json::Writer& w, const std::vector<ThreadEntry>& entries);
std::vector<Conversation> select_threads(const std::vector<std::uint64_t>& indices,
                                         const std::vector<Conversation>& pending);

}  // namespace lav
