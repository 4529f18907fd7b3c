#pragma once
// What the minute writers share: the page geometry, the text style and the
// content of one minute, built once and handed to each writer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "minute/chapters.hpp"
#include "minute/manifest.hpp"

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

}  // namespace lav
