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
  std::set<std::string_view> names;
  for (const Message& m : c.messages) {
    const MediaRef* media = m.media();
    if (!media || media->omitted) continue;
    if (!media->filename.empty()) names.insert(media->filename);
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

ExportSummary waiting_summary(ChatSource source, std::uint64_t count) {
  ExportSummary s;
  s.source = std::string(display_name(source));
  s.needs_selection = true;
  s.thread_count = count;
  return s;
}

void write_participant_summary(json::Writer& w, const SummaryParticipant& p) {
  w.begin_object();
  w.key("display").string(p.display);
  w.key("phone").string_or_null(p.phone);
  w.key("name").string_or_null(p.name);
  w.end_object();
}

void write_export_summary(json::Writer& w, const ExportSummary& s) {
  w.begin_object();
  w.key("source").string(s.source);
  w.key("participants").begin_array();
  for (const auto& p : s.participants) write_participant_summary(w, p);
  w.end_array();
  w.key("messages").u64(s.messages);
  w.key("audios_a_degravar").u64(s.audios_a_degravar);
  w.key("images").u64(s.images);
  w.key("videos").u64(s.videos);
  w.key("documents").u64(s.documents);
  w.key("total_files").u64(s.total_files);
  w.key("date_from");
  write_optional_date(w, s.date_from);
  w.key("date_to");
  write_optional_date(w, s.date_to);
  w.key("needs_selection").boolean(s.needs_selection);
  w.key("thread_count").u64(s.thread_count);
  w.end_object();
}

void serialize_session_state(json::Writer& w, const SessionState& s) {
  w.begin_object();
  w.key("path").string(s.path);
  w.key("summary");
  write_export_summary(w, s.summary);
  w.key("from");
  write_optional_date(w, s.from);
  w.key("to");
  write_optional_date(w, s.to);
  w.key("degravado").boolean(s.degravado);
  w.end_object();
}

std::string export_summary_to_json(const ExportSummary& s) {
  json::Writer w;
  write_export_summary(w, s);
  return w.take();
}

std::string session_state_to_json(const SessionState& s) {
  json::Writer w;
  serialize_session_state(w, s);
  return w.take();
}

std::optional<SessionState> session_state(AppState& state) {
  auto export_text = [&] {
    auto p = state.export_path.get();
    return p ? path_text(*p) : std::string();
  };
  std::optional<ChatSource> waiting_source;
  std::size_t waiting = state.pending_threads.with([&](const std::vector<Conversation>& v) {
    if (!v.empty()) waiting_source = v.front().source;
    return v.size();
  });
  if (waiting > 0) {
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
  s.summary = export_summary(*conversation);
  s.from = range.from;
  s.to = range.to;
  s.degravado = state.prepared->load();
  if (!s.degravado) s.degravado = state.transcripts->with([](const TranscriptMap& m) { return !m.empty(); });
  return s;
}

}  // namespace lav
