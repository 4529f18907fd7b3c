#pragma once
// What the main page shows of a loaded conversation, and what it restores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"

namespace lav {

struct SummaryParticipant {
  std::string display;
  std::optional<std::string> phone;
  std::optional<std::string> name;
  bool operator==(const SummaryParticipant&) const = default;
};

struct ExportSummary {
  std::string source;
  std::vector<SummaryParticipant> participants;
  std::uint64_t messages = 0;
  std::uint64_t audios_a_degravar = 0;
  std::uint64_t images = 0;
  std::uint64_t videos = 0;
  std::uint64_t documents = 0;
  std::uint64_t total_files = 0;
  std::optional<Date> date_from;
  std::optional<Date> date_to;
  bool needs_selection = false;
  std::uint64_t thread_count = 1;
  bool operator==(const ExportSummary&) const = default;
};

struct SessionState {
  std::string path;
  ExportSummary summary;
  std::optional<Date> from;
  std::optional<Date> to;
  bool degravado = false;
};

ExportSummary export_summary(const Conversation& c);
// The summary of conversations that wait for the picker.
ExportSummary waiting_summary(ChatSource source, std::uint64_t count);
std::vector<SummaryParticipant> summary_participants(const std::vector<Participant>& participants);

void write_participant_summary(json::Writer& w, const SummaryParticipant& p);
void write_export_summary(json::Writer& w, const ExportSummary& s);
void serialize_session_state(json::Writer& w, const SessionState& s);
std::string export_summary_to_json(const ExportSummary& s);
std::string session_state_to_json(const SessionState& s);

struct AppState;
// The main page's state, or nothing when no conversation is loaded and none
// waits for the picker.
std::optional<SessionState> session_state(AppState& state);

}  // namespace lav
