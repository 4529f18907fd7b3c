/*
 * Builds the main page's summary of a conversation and turns it into JSON. export_summary walks
 * the messages once for the media counts and takes the period and the transcribable media from the
 * core helpers. session_state copies what it needs out of AppState, one field's lock at a time,
 * and then sums its copy with no lock held.
 */
#include "app/summary.hpp"

#include <set>

#include "app/state.hpp"
#include "core/conversation.hpp"
#include "core/files.hpp"
#include "core/model_json.hpp"

namespace lav {

std::vector<SummaryParticipant> summary_participants(const std::vector<Participant>& participants) {
  std::vector<SummaryParticipant> out;
  out.reserve(participants.size());
  for (const Participant& p : participants) out.push_back({p.display, p.phone, p.name});
  return out;
}

ExportSummary export_summary(const Conversation& c) {
  ExportSummary s;
  // The views borrow the file names held by the conversation, which must stay unchanged while the
  // set is in use.
  std::set<std::string_view> names;
  for (const Message& m : c.messages) {
    const MediaRef* media = m.media();
    // Omitted media adds to no media count here, though its message still counts in s.messages.
    if (!media || media->omitted) continue;
    if (!media->filename.empty()) names.insert(media->filename);
    // Counts messages, not files: three images of which two share a name give images 3 and
    // total_files 2. Media without a name counts here but not among the files.
    switch (media->kind) {
      case MediaKind::image: ++s.images; break;
      case MediaKind::video: ++s.videos; break;
      case MediaKind::document: ++s.documents; break;
      default: break;
    }
  }
  s.total_files = names.size();
  s.messages = c.messages.size();
  s.participants = summary_participants(c.participants);
  if (auto period = conversation_period(c)) {
    s.date_from = period->first.date();
    s.date_to = period->second.date();
  }
  s.source = std::string(display_name(c.source));
  s.audios_a_degravar = transcribable_media(c, true, true).size();
  return s;
}

// Nothing is summed before the choice is made, so the counts stay 0 and the dates absent.
ExportSummary waiting_summary(ChatSource source, std::uint64_t count) {
  ExportSummary s;
  s.source = std::string(display_name(source));
  s.needs_selection = true;
  s.thread_count = count;
  return s;
}

void write_participant_summary(json::Writer& w, const SummaryParticipant& p) { write_value(w, p); }

void write_export_summary(json::Writer& w, const ExportSummary& s) { write_value(w, s); }

void serialize_session_state(json::Writer& w, const SessionState& s) { write_value(w, s); }

std::string export_summary_to_json(const ExportSummary& s) { return to_json_text(s); }

std::string session_state_to_json(const SessionState& s) { return to_json_text(s); }

std::optional<SessionState> session_state(AppState& state) {
  auto export_text = [&] {
    auto p = state.export_path.get();
    return p ? path_text(*p) : std::string();
  };
  std::optional<ChatSource> waiting_source;
  // Count and source are read under one lock so that they agree. A count above zero means
  // waiting_source is set, which the dereference below relies on.
  std::size_t waiting = state.pending_threads.with([&](const std::vector<Conversation>& v) {
    if (!v.empty()) waiting_source = v.front().source;
    return v.size();
  });
  if (waiting > 0) {
    // A loaded conversation takes precedence over those still waiting.
    bool loaded = state.conversation.with([](const std::optional<Conversation>& c) { return c.has_value(); });
    if (!loaded) {
      SessionState s;
      s.path = export_text();
      s.summary = waiting_summary(*waiting_source, waiting);
      return s;
    }
  }
  auto conversation = state.conversation.get();
  if (!conversation) return std::nullopt;
  SessionState s;
  s.path = export_text();
  DateRange range = state.range.get();
  // Sums the whole conversation, not just the chosen period, which travels beside it in from and
  // to.
  s.summary = export_summary(*conversation);
  s.from = range.from;
  s.to = range.to;
  s.degravado = state.prepared->load();
  // The transcripts are locked and looked at only when the flag has not already settled the
  // answer.
  if (!s.degravado) s.degravado = state.transcripts->with([](const TranscriptMap& m) { return !m.empty(); });
  return s;
}

}  // namespace lav
