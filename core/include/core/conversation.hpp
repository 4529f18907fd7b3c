#pragma once
// Pure operations over conversations shared by the readers, the summaries,
// the minute and the transcription job: the copy cut to a period, the period
// covered, the media to transcribe, a transcript's effective text, the merge
// of several conversations and its inverse, and the time order of messages.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/datetime.hpp"
#include "core/model.hpp"

namespace lav {

// A copy holding the messages whose calendar day lies within the range (both
// ends included, an absent end open) and only the participants who wrote
// one of them, in the conversation's own order. Title and source are kept.
Conversation filter_to_range(const Conversation& conversation, const DateRange& range);

// Earliest and latest timestamp of all messages, system lines included;
// nullopt without messages.
std::optional<std::pair<LocalDateTime, LocalDateTime>> conversation_period(const Conversation& conversation);

// The media of the messages, in message order and not deduplicated, that a
// transcription has to handle: present files (not omitted, with a name) of
// kind voice_note always, audio when `attached_audio`, video when `video`.
// The pointers point into `conversation`.
std::vector<const MediaRef*> transcribable_media(const Conversation& conversation, bool attached_audio, bool video);

// The reviewer's edited text when present (even empty), else the segments'.
std::string transcript_text(const VoiceTranscript& transcript);

// Each segment's text trimmed, joined with one blank; empty pieces are kept.
std::string join_segment_texts(std::span<const Segment> segments);

// One conversation holding the given ones one after the other: each message
// gets its conversation's title (or "Conversa") as section; participants of
// the same id are kept once, the first one seen. Source of the first, no title.
Conversation merge_conversations(std::vector<Conversation> conversations);

// The inverse of the merge: one part per run of consecutive messages with the
// same section, titled by it, sections cleared. A conversation without any
// section gives one part, a copy of itself.
std::vector<Conversation> split_by_section(const Conversation& conversation);

// The distinct author ids of the messages, in byte order.
std::set<std::string, std::less<>> message_authors(std::span<const Message> messages);

// Stable sort by timestamp: messages of equal time keep their reading order.
void sort_messages_by_time(std::vector<Message>& messages);

}  // namespace lav
