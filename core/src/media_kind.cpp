/*
 * Derives a media kind from a file name and gives each kind its Portuguese label. A known prefix
 * decides first, and the extension is looked at only when none matches. So PTT-1.mp3 is a voice
 * note, although mp3 by itself means audio. Both lookups scan small constant tables and need no
 * shared state.
 */
#include "core/media_kind.hpp"

#include <array>

#include "core/text.hpp"

namespace lav {

namespace {

struct Entry {
  std::string_view text;
  MediaKind kind;
};

// The lookup compares the first four characters of a name, so a prefix of another length would not
// work here.
constexpr std::array<Entry, 5> kPrefixes{{
    {"PTT-", MediaKind::voice_note},
    {"STK-", MediaKind::sticker},
    {"GIF-", MediaKind::gif},
    {"IMG-", MediaKind::image},
    {"VID-", MediaKind::video},
}};

// Written without the dot. A longer extension than four characters would also need the length test
// in media_kind_from_filename() changed, and the array size must follow the rows.
constexpr std::array<Entry, 29> kExtensions{{
    {"mp3", MediaKind::audio},     {"m4a", MediaKind::audio},     {"aac", MediaKind::audio},
    {"wav", MediaKind::audio},     {"ogg", MediaKind::audio},     {"opus", MediaKind::voice_note},
    {"jpg", MediaKind::image},     {"png", MediaKind::image},     {"bmp", MediaKind::image},
    {"jpeg", MediaKind::image},    {"heic", MediaKind::image},    {"gif", MediaKind::gif},
    {"webp", MediaKind::sticker},  {"mp4", MediaKind::video},     {"mov", MediaKind::video},
    {"3gp", MediaKind::video},     {"mkv", MediaKind::video},     {"avi", MediaKind::video},
    {"webm", MediaKind::video},    {"pdf", MediaKind::document},  {"doc", MediaKind::document},
    {"xls", MediaKind::document},  {"ppt", MediaKind::document},  {"txt", MediaKind::document},
    {"csv", MediaKind::document},  {"zip", MediaKind::document},  {"docx", MediaKind::document},
    {"xlsx", MediaKind::document}, {"pptx", MediaKind::document},
}};

}  // namespace

MediaKind media_kind_from_filename(std::string_view name) noexcept {
  if (name.size() >= 4) {
    const std::string_view head = name.substr(0, 4);
    for (const auto& p : kPrefixes)
      if (iequals(head, p.text)) return p.kind;
  }
  const auto dot = name.rfind('.');
  // Without a dot the whole name counts as the extension, so a file called just pdf is a document.
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  // Every known extension is at most four letters long.
  if (ext.size() > 4) return MediaKind::other;
  for (const auto& e : kExtensions)
    if (iequals(ext, e.text)) return e.kind;
  return MediaKind::other;
}

// Voice notes and audio share one label, so the kind cannot be recovered from it.
std::string_view media_kind_label(MediaKind kind) noexcept {
  switch (kind) {
    case MediaKind::voice_note:
    case MediaKind::audio: return "Áudio";
    case MediaKind::image: return "Imagem";
    case MediaKind::video: return "Vídeo";
    case MediaKind::sticker: return "Figurinha";
    case MediaKind::gif: return "GIF";
    case MediaKind::document: return "Documento";
    case MediaKind::other: break;
  }
  return "Arquivo";
}

}  // namespace lav
