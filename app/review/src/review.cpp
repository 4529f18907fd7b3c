// Review rows, review marks and edited texts.
#include "app/review.hpp"

#include <cstdio>
#include <unordered_map>

#include "core/conversation.hpp"
#include "core/emoji.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// Gives day/month and 24-hour time without the year, so 5 March 2024 at 14:07 becomes "05/03
// 14:07" and rows from different years can look alike.
std::string row_time(const LocalDateTime& t) {
  const Date d = t.date();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u %02u:%02u", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), t.hour(), t.minute());
  return buf;
}

// Transcripts are keyed by file name, so an omitted or nameless recording can't be looked up and
// is shown as plain media.
bool is_audio_row(const MediaRef& m) {
  return !m.omitted && !m.filename.empty() &&
         (m.kind == MediaKind::voice_note || m.kind == MediaKind::audio || m.kind == MediaKind::video);
}

// Filters local copies of the conversation and range; nullopt means no conversation is loaded,
// while an empty period still yields a value.
std::optional<Conversation> period_copy(AppState& state) {
  std::optional<Conversation> conversation = state.conversation.get();
  if (!conversation) return std::nullopt;
  DateRange range = state.range.get();
  return filter_to_range(*conversation, range);
}

}  // namespace

std::vector<ReviewRow> build_review_rows(const Conversation& period, const TranscriptMap& transcripts) {
  std::unordered_map<std::string, std::string> display;
  for (const Participant& p : period.participants) display[p.id] = p.display;

  std::vector<ReviewRow> rows;
  rows.reserve(period.messages.size());
  std::optional<std::string> last_section;
  for (const Message& m : period.messages) {
    // A message without a section leaves last_section as it was: sections A, none, A, B, A give
    // the headings A, B, A.
    if (m.section && m.section != last_section) {
      ReviewRow s;
      s.kind = "section";
      s.text = *m.section;
      rows.push_back(std::move(s));
      last_section = m.section;
    }
    ReviewRow r;
    r.time = row_time(m.timestamp);
    if (m.author && !display.empty()) {
      // Message authors are participant ids; an id with no participant in the period leaves the
      // author null rather than showing the raw id.
      if (auto it = display.find(*m.author); it != display.end()) r.author = it->second;
    }
    if (const auto* t = std::get_if<TextContent>(&m.content)) {
      r.kind = "text";
      r.text = describe_emojis(trim(t->text));
    } else if (const auto* s = std::get_if<SystemContent>(&m.content)) {
      r.kind = "system";
      r.author.reset();
      r.text = std::string(trim(s->text));
    } else {
      // std::get throws if the variant holds anything else, so a new content type needs its own
      // branch above.
      const MediaRef& media = std::get<MediaRef>(m.content);
      r.media_kind = std::string(media_kind_label(media.kind));
      if (is_audio_row(media)) {
        r.kind = "audio";
        r.filename = media.filename;
        if (auto it = transcripts.find(media.filename); it != transcripts.end()) {
          r.degravacao = transcript_text(it->second);
          r.reviewed = it->second.reviewed;
        } else {
          // The text is empty, not null, and pendente tells this case from a transcript whose text
          // is itself empty.
          r.degravacao = std::string();
          r.pendente = true;
        }
      } else {
        r.kind = "media";
        if (!media.omitted) r.filename = media.filename;
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::uint64_t count_pending_review(const Conversation& period, const TranscriptMap& transcripts) {
  std::uint64_t n = 0;
  // Counts items, not distinct files: an unreviewed recording sent twice adds two. The fixed flags
  // keep the settings out of the count.
  for (const MediaRef* m : transcribable_media(period, true, true)) {
    auto it = transcripts.find(m->filename);
    if (it == transcripts.end() || !it->second.reviewed) ++n;
  }
  return n;
}

void serialize_review_rows(json::Writer& w, const std::vector<ReviewRow>& rows) { write_value(w, rows); }

Result<std::vector<ReviewRow>> review_rows(AppState& state) {
  auto period = period_copy(state);
  if (!period) return fail_text("nenhuma conversa carregada");
  // Taken after the filtering, and held until the rows are built because the builder reads the map
  // by reference.
  auto map = state.transcripts->lock();
  return build_review_rows(*period, *map);
}

std::uint64_t pending_review(AppState& state) {
  auto period = period_copy(state);
  if (!period) return 0;
  auto map = state.transcripts->lock();
  return count_pending_review(*period, *map);
}

void set_reviewed(AppState& state, std::string_view filename, bool reviewed) {
  auto map = state.transcripts->lock();
  // Does not insert: a new entry would make build_review_rows stop showing the file as pending.
  if (auto it = map->find(filename); it != map->end()) it->second.reviewed = reviewed;
}

void set_edited_text(AppState& state, std::string_view filename, std::string texto) {
  auto map = state.transcripts->lock();
  if (auto it = map->find(filename); it != map->end()) {
    // Only the edited text changes, so segments and the review mark survive; an empty text is
    // stored as an edit too.
    it->second.edited_text = std::move(texto);
  } else {
    VoiceTranscript t;
    t.edited_text = std::move(texto);
    map->emplace(std::string(filename), std::move(t));
  }
}

}  // namespace lav
