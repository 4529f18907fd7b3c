/*
 * Selects, joins, splits and orders the messages of conversations, and gathers what is to be
 * transcribed from them. Filtering and splitting build new conversations and narrow the
 * participants to the authors that message_authors finds in the messages kept. merge_conversations
 * writes each source's title into its messages as their section, and split_by_section turns such
 * sections back into titles. The functions share no state, and only sort_messages_by_time changes
 * its argument in place.
 */
#include "core/conversation.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/text.hpp"

namespace lav {

namespace {

std::int32_t day_number(const Date& d) noexcept { return LocalDateTime::from_date(d).days; }

// The order of the full participant list is kept, not the sorted order of the author set.
std::vector<Participant> participants_among(const std::vector<Participant>& all,
                                            const std::set<std::string, std::less<>>& authors) {
  std::vector<Participant> out;
  for (const auto& p : all)
    if (authors.contains(p.id)) out.push_back(p);
  return out;
}

}  // namespace

Conversation filter_to_range(const Conversation& conversation, const DateRange& range) {
  // A missing bound becomes the smallest or largest day number, so one comparison serves open and
  // closed ranges. Both bounds are inclusive and whole days count: equal bounds keep that entire
  // day.
  const std::int32_t lo = range.from ? day_number(*range.from) : std::numeric_limits<std::int32_t>::min();
  const std::int32_t hi = range.to ? day_number(*range.to) : std::numeric_limits<std::int32_t>::max();
  Conversation out;
  out.source = conversation.source;
  out.title = conversation.title;
  for (const auto& m : conversation.messages)
    if (m.timestamp.days >= lo && m.timestamp.days <= hi) out.messages.push_back(m);
  out.participants = participants_among(conversation.participants, message_authors(out.messages));
  return out;
}

// Looks at every message because the list need not be in time order, for example after a merge.
std::optional<std::pair<LocalDateTime, LocalDateTime>> conversation_period(const Conversation& conversation) {
  if (conversation.messages.empty()) return std::nullopt;
  LocalDateTime lo = conversation.messages.front().timestamp;
  LocalDateTime hi = lo;
  for (const auto& m : conversation.messages) {
    lo = std::min(lo, m.timestamp);
    hi = std::max(hi, m.timestamp);
  }
  return std::pair{lo, hi};
}

// The pointers lead into the given conversation and hold only while its messages are neither
// changed nor destroyed. Voice notes are always taken; a file sent twice is listed twice.
std::vector<const MediaRef*> transcribable_media(const Conversation& conversation, bool attached_audio, bool video) {
  std::vector<const MediaRef*> out;
  for (const auto& m : conversation.messages) {
    const MediaRef* media = m.media();
    if (!media || media->omitted || media->filename.empty()) continue;
    if (media->kind == MediaKind::voice_note || (attached_audio && media->kind == MediaKind::audio) ||
        (video && media->kind == MediaKind::video))
      out.push_back(media);
  }
  return out;
}

// An edited text wins even when it is empty, so a text cleared by hand does not bring the segments
// back.
std::string transcript_text(const VoiceTranscript& transcript) {
  if (transcript.edited_text) return *transcript.edited_text;
  return join_segment_texts(transcript.segments);
}

std::string join_segment_texts(std::span<const Segment> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back(' ');
    // Trimming keeps blanks at the segments' edges from adding to the separator: " a " and " b"
    // give "a b".
    out.append(trim(segments[i].text));
  }
  return out;
}

// Messages are appended one conversation after another and not sorted by time. The first
// conversation sets the source, and the first participant seen with an id is the one kept.
Conversation merge_conversations(std::vector<Conversation> conversations) {
  Conversation out;
  if (!conversations.empty()) out.source = conversations.front().source;
  std::set<std::string, std::less<>> seen;
  for (auto& c : conversations) {
    const std::string section = c.title ? *c.title : std::string("Conversa");
    for (auto& p : c.participants)
      if (seen.insert(p.id).second) out.participants.push_back(std::move(p));
    for (auto& m : c.messages) {
      m.section = section;
      out.messages.push_back(std::move(m));
    }
  }
  return out;
}

// A part is a run of neighbouring messages with equal sections, so the sequence A, A, B, A gives
// three parts and not two.
std::vector<Conversation> split_by_section(const Conversation& conversation) {
  const auto& msgs = conversation.messages;
  const bool any_section = std::any_of(msgs.begin(), msgs.end(), [](const Message& m) { return m.section.has_value(); });
  // Without sections the conversation comes back whole, with its title; this also covers one
  // without messages.
  if (!any_section) return {conversation};

  std::vector<Conversation> parts;
  for (std::size_t begin = 0; begin < msgs.size();) {
    std::size_t end = begin + 1;
    while (end < msgs.size() && msgs[end].section == msgs[begin].section) ++end;
    const std::span<const Message> run(msgs.data() + begin, end - begin);
    Conversation part;
    part.source = conversation.source;
    part.title = msgs[begin].section;
    part.participants = participants_among(conversation.participants, message_authors(run));
    part.messages.assign(run.begin(), run.end());
    // The section has become the part's title, so the messages no longer carry it.
    for (auto& m : part.messages) m.section.reset();
    parts.push_back(std::move(part));
    begin = end;
  }
  return parts;
}

std::set<std::string, std::less<>> message_authors(std::span<const Message> messages) {
  std::set<std::string, std::less<>> out;
  for (const auto& m : messages)
    if (m.author && !out.contains(*m.author)) out.insert(*m.author);
  return out;
}

// Stability matters because messages with equal times must stay in the order they were read.
void sort_messages_by_time(std::vector<Message>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const Message& a, const Message& b) { return a.timestamp < b.timestamp; });
}

}  // namespace lav
