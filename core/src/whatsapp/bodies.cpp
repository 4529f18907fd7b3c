// The markers of WhatsApp's message bodies: attachments and omitted media.
#include "bodies.hpp"

#include <array>
#include <optional>

#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "core/whatsapp.hpp"
#include "text_forms.hpp"

namespace lav {

namespace whatsapp {

namespace {

constexpr std::array<std::string_view, 5> kOmittedPlaceholders{
    "<midia omitida>", "<media omitted>", "<m\u00eddia omitida>", "<multim\u00eddia omitido>",
    "<arquivo de m\u00eddia oculto>",
};
constexpr std::array<std::string_view, 17> kMediaWords{
    "\u00e1udio", "audio", "voz",     "imagem", "image", "foto",  "v\u00eddeo",   "video", "figurinha",
    "sticker",    "gif",   "documento", "document", "m\u00eddia", "midia", "media", "arquivo",
};
constexpr std::array<std::string_view, 6> kOmittedWords{"omitido", "omitida", "ocultado", "ocultada", "oculto", "oculta"};

struct KindWords {
  std::array<std::string_view, 3> words;
  MediaKind kind;
};
constexpr std::array<KindWords, 6> kOmittedKinds{{
    {{"\u00e1udio", "audio", "voz"}, MediaKind::voice_note},
    {{"imagem", "image", "foto"}, MediaKind::image},
    {{"v\u00eddeo", "video", ""}, MediaKind::video},
    {{"figurinha", "sticker", ""}, MediaKind::sticker},
    {{"gif", "", ""}, MediaKind::gif},
    {{"document", "", ""}, MediaKind::document},
}};

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) noexcept {
  for (const auto w : list)
    if (s == w) return true;
  return false;
}

// A body (ASCII-lower-cased) that stands for media the export left out: one
// of WhatsApp's placeholders, or a media word, one blank and an "omitted"
// word, optionally inside "<" (or the single angle quote "‹" that
// Android writes) and ">". A message that merely mentions an omission ("a
// cláusula foi omitida") is ordinary text.
bool is_omitted_media(std::string_view lower) noexcept {
  if (is_one_of(lower, kOmittedPlaceholders)) return true;
  std::string_view inner = lower;
  if (!inner.empty() && inner.back() == '>') {
    if (inner.starts_with('<'))
      inner = inner.substr(1, inner.size() - 2);
    else if (inner.starts_with("\u2039"))
      inner = inner.substr(3, inner.size() - 4);
  }
  const auto sp = inner.find(' ');
  if (sp == std::string_view::npos) return false;
  return is_one_of(inner.substr(0, sp), kMediaWords) && is_one_of(inner.substr(sp + 1), kOmittedWords);
}

MediaKind omitted_media_kind(std::string_view lower) noexcept {
  for (const auto& g : kOmittedKinds)
    for (const auto w : g.words)
      if (!w.empty() && lower.find(w) != std::string_view::npos) return g.kind;
  return MediaKind::other;
}

std::optional<std::string> caption_of(std::string_view s) {
  s = quick_trim(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

MediaRef attached(std::string_view filename, std::optional<std::string> caption) {
  MediaRef m;
  m.filename = std::string(quick_trim(filename));
  m.kind = media_kind_from_filename(m.filename);
  m.caption = std::move(caption);
  m.omitted = false;
  return m;
}

// Whether a body may stand for omitted media at all: every placeholder
// begins with "<" (or "‹"), and every media word is followed by one blank
// and an omission word, all of which begin with "o".
bool may_be_omitted_media(std::string_view body) noexcept {
  if (body.starts_with('<') || body.starts_with("\u2039")) return true;
  const auto sp = body.find(' ');
  return sp != std::string_view::npos && sp + 1 < body.size() && ascii_lower(body[sp + 1]) == 'o';
}

}  // namespace

bool set_media_content(MessageContent& content, std::string_view body, std::string& lower_buf) {
  // Both markers of a file before its caption begin with "<".
  for (const std::string_view prefix : {std::string_view("<anexado:"), std::string_view("<attached:")}) {
    if (body.starts_with('<') && body.starts_with(prefix)) {
      const std::string_view after = body.substr(prefix.size());
      const auto gt = after.find('>');
      if (gt != std::string_view::npos) {
        content = attached(after.substr(0, gt), caption_of(after.substr(gt + 1)));
        return true;
      }
    }
  }
  // Every attachment marker ends in ")".
  if (!body.empty() && body.back() == ')') {
    for (const std::string_view marker : {std::string_view("(arquivo anexado)"), std::string_view("(file attached)"),
                                          std::string_view("(archivo adjunto)")}) {
      if (iends_with(body, marker)) {
        content = attached(body.substr(0, body.size() - marker.size()), std::nullopt);
        return true;
      }
    }
  }
  // Placeholders are short; a long body is never one, so it is not folded.
  constexpr std::size_t kLongestPlaceholder = 32;
  if (body.size() <= kLongestPlaceholder && may_be_omitted_media(body)) {
    lower_buf.assign(body);
    for (char& c : lower_buf) c = ascii_lower(c);
    if (is_omitted_media(lower_buf)) {
      MediaRef m;
      m.kind = omitted_media_kind(lower_buf);
      m.omitted = true;
      content = std::move(m);
      return true;
    }
  }
  return false;
}

}  // namespace whatsapp

void append_continuation(Message& message, std::string_view line) {
  if (auto* t = std::get_if<TextContent>(&message.content)) {
    t->text.push_back('\n');
    t->text.append(line);
  } else if (auto* s = std::get_if<SystemContent>(&message.content)) {
    s->text.push_back('\n');
    s->text.append(line);
  } else {
    auto& m = std::get<MediaRef>(message.content);
    if (!m.caption) {
      m.caption = std::string(line);
    } else {
      if (!m.caption->empty()) m.caption->push_back('\n');
      m.caption->append(line);
    }
  }
}

}  // namespace lav
