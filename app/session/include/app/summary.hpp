/*
 * Declares the plain records the main page receives and the functions that build them and write
 * them as JSON. Each record has a describe overload pairing JSON names with its fields. A loaded
 * conversation is summed by export_summary, while waiting_summary needs only a source and a count;
 * session_state reads the shared AppState and picks between the two.
 */
#pragma once
// What the main page shows of a loaded conversation, and what it restores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/record.hpp"
#include "core/json.hpp"
#include "core/model.hpp"

namespace lav {

struct SummaryParticipant {
  std::string display;
  std::optional<std::string> phone;
  std::optional<std::string> name;
  bool operator==(const SummaryParticipant&) const = default;
};
// A field added to the struct must be listed here too, or the JSON made from this record will lack
// it.
constexpr auto describe(std::type_identity<SummaryParticipant>) {
  using P = SummaryParticipant;
  return record<P>("SummaryParticipant", field("display", &P::display), field("phone", &P::phone),
                   field("name", &P::name));
}

struct ExportSummary {
  std::string source;
  std::vector<SummaryParticipant> participants;
  std::uint64_t messages = 0;
  // The size of the transcribable_media list, unlike the three tallies below, which come from each
  // message's media kind.
  std::uint64_t audios_a_degravar = 0;
  std::uint64_t images = 0;
  std::uint64_t videos = 0;
  std::uint64_t documents = 0;
  // Distinct file names, so two messages naming the same file add one here.
  std::uint64_t total_files = 0;
  // Both ends come from conversation_period and stay absent together when it finds none.
  std::optional<Date> date_from;
  std::optional<Date> date_to;
  bool needs_selection = false;
  // Stays 1 for a loaded conversation; waiting_summary puts the number of waiting conversations
  // here.
  std::uint64_t thread_count = 1;
  bool operator==(const ExportSummary&) const = default;
};
constexpr auto describe(std::type_identity<ExportSummary>) {
  using S = ExportSummary;
  return record<S>("ExportSummary", field("source", &S::source), field("participants", &S::participants),
                   field("messages", &S::messages), field("audios_a_degravar", &S::audios_a_degravar),
                   field("images", &S::images), field("videos", &S::videos), field("documents", &S::documents),
                   field("total_files", &S::total_files), field("date_from", &S::date_from),
                   field("date_to", &S::date_to), field("needs_selection", &S::needs_selection),
                   field("thread_count", &S::thread_count));
}

struct SessionState {
  std::string path;
  ExportSummary summary;
  // The period last chosen, which may be narrower than the summary's own dates; an absent end is
  // open.
  std::optional<Date> from;
  std::optional<Date> to;
  // True when the prepared flag is up or at least one transcript exists.
  bool degravado = false;
};
constexpr auto describe(std::type_identity<SessionState>) {
  using S = SessionState;
  return record<S>("SessionState", field("path", &S::path), field("summary", &S::summary), field("from", &S::from),
                   field("to", &S::to), field("degravado", &S::degravado));
}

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
