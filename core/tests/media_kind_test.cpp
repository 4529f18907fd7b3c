/*
 * Fixes how a file name alone is mapped to a media kind, through one table of names and expected
 * kinds.
 */
#include <gtest/gtest.h>

#include "core/media_kind.hpp"

using namespace lav;

// A known prefix with its hyphen is tried first, in any letter case, so `Vid-3.jpg` is a video and
// `IMG-1.webp` an image, not a sticker. `AUD-` still looks at the extension: opus is a voice note,
// m4a is audio. `IMG_0001.HEIC` has no hyphen and falls to its extension. A name without a dot is
// itself taken as the extension, hence `mp3` is audio and `leiame` is other.
TEST(MediaKindFromFilename, PrefixesThenExtensions) {
  struct Case {
    const char* name;
    MediaKind kind;
  } cases[] = {
      {"PTT-001.opus", MediaKind::voice_note}, {"ptt-001.mp3", MediaKind::voice_note},
      {"AUD-001.opus", MediaKind::voice_note}, {"AUD-002.m4a", MediaKind::audio},
      {"STK-003.webp", MediaKind::sticker},    {"figura.WEBP", MediaKind::sticker},
      {"IMG-1.webp", MediaKind::image},        {"gif-2.mp4", MediaKind::gif},
      {"Vid-3.jpg", MediaKind::video},         {"DOC-004.pdf", MediaKind::document},
      {"planilha.XLSX", MediaKind::document},  {"apresentacao.pptx", MediaKind::document},
      {"relatorio.odt", MediaKind::other},     {"arquivo.tar.gz", MediaKind::other},
      {"foto.JPEG", MediaKind::image},         {"IMG_0001.HEIC", MediaKind::image},
      {"video.webm", MediaKind::video},        {"filme.3GP", MediaKind::video},
      {"animacao.gif", MediaKind::gif},        {"som.wav", MediaKind::audio},
      {"mp3", MediaKind::audio},               {"leiame", MediaKind::other},
      {"foto.", MediaKind::other},             {"", MediaKind::other},
      {"IMG-", MediaKind::image},              {"IMG", MediaKind::other},
      {"x.jpgx", MediaKind::other},            {"x.mp", MediaKind::other},
      // A path is judged by its extension only.
      {"photos/IMG-1.webp", MediaKind::sticker}, {"dir.v/leiame", MediaKind::other},
      // Non-ASCII letters are not folded.
      {"\xC3\x8DMG-1.x", MediaKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(media_kind_from_filename(c.name), c.kind) << c.name;
}
