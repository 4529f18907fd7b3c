#pragma once
// One minute written into one folder: the media copied and hashed into
// "acervo", the three chapters, and the document in the chosen format.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "core/chapters.hpp"
#include "core/manifest.hpp"
#include "core/model.hpp"
#include "core/result.hpp"

namespace lav {

struct PageLayout {
  std::optional<std::uint32_t> figs_por_linha;  // absent: automatic layout
  float page_w_mm = 210;
  float page_h_mm = 297;
  float margin_top_mm = 20;
  float margin_bottom_mm = 20;
  float margin_left_mm = 20;
  float margin_right_mm = 20;
};

struct TextStyle {
  std::string font_family;
  float font_size_pt = 12;
  bool name_bold = false;
  bool name_italic = false;
  bool quote_bold = false;
  bool quote_italic = false;
  bool num_bold = false;
  bool num_italic = false;
};

PageLayout page_layout_from(const Settings& s);
TextStyle text_style_from(const Settings& s);
// include_system is always off: system lines never reach a minute.
Chapter1Options chapter1_options_from(const Settings& s);

// Everything a document writer needs, built once per minute.
struct MinuteContent {
  const Conversation& conversation;
  const ImageList& images;
  const Chapter& chapter1;
  const std::vector<MediaCopy>& copies;
  const std::vector<ManifestEntry>& manifest;
  const std::string& chapter3_text;
  const std::vector<Paragraph>& chapter3;
  const PageLayout& layout;
  const TextStyle& style;
  const Chapter1Options& options;
  const std::filesystem::path& folder;
};

// The plain-text minute: byte-order mark, title line and the three chapter
// texts, written atomically as "minuta.txt" (a failed write leaves the
// previous file whole).
std::string minute_text(const std::string& chapter1, const std::string& chapter2, const std::string& chapter3);
Result<std::filesystem::path> write_minute_txt(const MinuteContent& content);

// A name that may be placed under "acervo": not rooted, no drive, no ".."
// part ("\" counts as a separator), and naming a file.
bool acervo_name_ok(std::string_view name);

// Copies every distinct media file the messages name (present, with a name,
// safe for "acervo") from the export, streaming, into `acervo`. A file the
// export does not give is left out; a copy that cannot be written fails.
// Nothing is written through a link standing in "acervo".
Result<std::vector<MediaCopy>> copy_media_to_acervo(const Conversation& conversation,
                                                    const std::filesystem::path& export_path,
                                                    const std::filesystem::path& acervo);

Result<std::filesystem::path> write_minute(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                                           const std::filesystem::path& export_path, std::string_view formato,
                                           const PageLayout& layout, const TextStyle& style,
                                           const Chapter1Options& options, const std::filesystem::path& folder);

}  // namespace lav
