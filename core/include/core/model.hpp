#pragma once
// The conversation model shared by every part of the program: one imported
// chat, its participants and messages, the transcripts of its media and the
// selected period.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/datetime.hpp"

namespace lav {

enum class MediaKind : std::uint8_t { voice_note, audio, image, video, sticker, gif, document, other };
enum class ChatSource : std::uint8_t { whats_app, telegram, meta, discord };

// Snake-case spellings of the enumerations ("voice_note", "whats_app").
std::string_view spelling(MediaKind k) noexcept;
std::string_view spelling(ChatSource s) noexcept;
std::optional<MediaKind> media_kind_from_spelling(std::string_view s) noexcept;
std::optional<ChatSource> chat_source_from_spelling(std::string_view s) noexcept;
// "WhatsApp", "Telegram", "Meta", "Discord".
std::string_view display_name(ChatSource s) noexcept;

struct Participant {
  std::string id;
  std::string display;
  std::optional<std::string> phone;
  std::optional<std::string> name;
  bool operator==(const Participant&) const = default;
};

struct MediaRef {
  std::string filename;  // empty when the export left the file out
  MediaKind kind = MediaKind::other;
  std::optional<std::string> caption;
  bool omitted = false;
  bool operator==(const MediaRef&) const = default;
};

struct TextContent {
  std::string text;
  bool operator==(const TextContent&) const = default;
};
struct SystemContent {
  std::string text;
  bool operator==(const SystemContent&) const = default;
};
// Tags in order: text, media, system.
using MessageContent = std::variant<TextContent, MediaRef, SystemContent>;

struct Message {
  LocalDateTime timestamp;
  std::optional<std::string> author;  // participant id; absent for system lines
  MessageContent content;
  std::optional<std::string> section;  // source conversation's title after a merge
  bool operator==(const Message&) const = default;

  const MediaRef* media() const noexcept { return std::get_if<MediaRef>(&content); }
};

struct Conversation {
  ChatSource source = ChatSource::whats_app;
  std::vector<Participant> participants;
  std::vector<Message> messages;
  std::optional<std::string> title;
  bool operator==(const Conversation&) const = default;
};

struct Segment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::string text;
  bool operator==(const Segment&) const = default;
};

struct VoiceTranscript {
  std::vector<Segment> segments;
  std::optional<std::string> edited_text;
  bool reviewed = false;
  bool operator==(const VoiceTranscript&) const = default;
};

// One transcript per media file name, in ascending byte order of the names.
using TranscriptMap = std::map<std::string, VoiceTranscript, std::less<>>;

struct DateRange {
  std::optional<Date> from;
  std::optional<Date> to;
  bool operator==(const DateRange&) const = default;
};

}  // namespace lav
