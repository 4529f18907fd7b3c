#pragma once
// The minute as a word-processing document (WordprocessingML in a ZIP
// package): page geometry, styled runs, chapter 2 as tables of captioned
// figures, chapter 3. JPEG and PNG copies are embedded unchanged, WebP
// re-encoded as PNG.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "minute/content.hpp"
#include "minute/figure_grid.hpp"
#include "platform/result.hpp"

namespace lav {

// Truncating, saturating conversions of the writers (NaN gives 0).
std::uint32_t mm_to_twips_u32(float mm);
std::int32_t mm_to_twips_i32(float mm);
std::uint64_t mm_to_twips_u64(float mm);
std::uint32_t mm_to_emu(float mm);
std::uint64_t pt_to_half_points(float pt);

// Text for a w:t element: XML-escaped, with the characters XML 1.0 forbids
// (C0 controls but tab, U+FFFE, U+FFFF) left out. Line feeds are not
// handled here.
std::string docx_escape_text(std::string_view text);

// The body of word/document.xml for the content and the figures (with
// rows laid out for them). Picture i refers to relationship "rIdImg{i+1}".
std::string docx_document_xml(const MinuteContent& content, std::span<const FigureImage> figures,
                              std::span<const FigureRow> rows);

// The rows of chapter 2 for the page: `layout_figure_rows`, each row
// scaled down when it would not fit the usable page height with its
// caption.
std::vector<FigureRow> docx_figure_rows(std::span<const FigureImage> figures, const PageLayout& layout);

// Writes the package as "minuta.docx" in the content's folder through a
// temporary file in the same folder, renamed into place only when whole:
// a failed write leaves the previous minute untouched.
Result<std::filesystem::path> write_minute_docx(const MinuteContent& content);

// One paragraph of a plain document: one run of `text` (each line feed a
// line break), or nothing at all when `empty`.
struct DocxParagraph {
  std::string text;
  bool bold = false;
  std::uint64_t half_points = 24;
  bool empty = false;
};

// Writes a document of plain paragraphs with the word processor's own
// defaults (no page size, margins or fonts set) to `target`, through a
// temporary file in the same folder renamed into place only when whole.
Status write_plain_docx(const std::filesystem::path& target, std::span<const DocxParagraph> paragraphs);

}  // namespace lav
