#pragma once
// The figure grid of chapter 2: the images that have a copy in "acervo",
// laid out in rows of numbered figures within the usable page width. Pure
// arithmetic in 32-bit floats; the writers turn each row into a table (DOCX)
// or framed cells (PDF).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lav {

// How a figure's copy can be shown.
// BMP, GIF and TIFF are decoded and re-encoded as PNG for the documents.
enum class ImageFormat : std::uint8_t { Jpeg, Png, Webp, Undecodable, Bmp, Gif, Tiff };

// One image that can be shown. Its bytes stay on disk at `path` and are
// read again, one figure at a time, when the writer draws it.
struct FigureImage {
  std::string name;            // full media file name, as in the ImageList
  std::uint64_t number = 0;    // figure number, 1-based; gaps stay
  std::filesystem::path path;  // the copy in "acervo"
  float aspect = 4.0f / 3.0f;  // width / height; 4:3 when undecodable
  ImageFormat format = ImageFormat::Undecodable;
  std::uint32_t pixel_width = 0;  // 0 when undecodable
  std::uint32_t pixel_height = 0;
  // A CMYK or YCCK JPEG: decoded to RGB for the documents, never embedded
  // as it is.
  bool cmyk = false;
  // A JPEG the PDF carries as it is: 1 (grey) or 3 (colour); 0 for any
  // other, which goes in decoded.
  std::uint8_t jpeg_components = 0;
  std::uint64_t bytes = 0;  // the copy's size when it was probed
};

struct FigureCell {
  std::size_t figure = 0;  // index into the FigureImage list
  float width_mm = 0;
  float height_mm = 0;
};

using FigureRow = std::vector<FigureCell>;

// Spacing between neighbouring figures of a row, mm.
inline constexpr float kFigureGapMm = 4.0f;

// max(page width - left - right margin, 10).
float usable_width_mm(float page_w_mm, float margin_left_mm, float margin_right_mm);

// Rows of cells for figures of the given aspect ratios (width / height).
// Absent or 0 figures per row selects the automatic layout (55 mm high,
// narrowed to the width when wider); n > 0 the fixed layout (n per row,
// common height capped at 93.5 mm). No figures give no rows.
std::vector<FigureRow> layout_figure_rows(std::span<const float> aspects, float width_mm,
                                          std::optional<std::uint32_t> per_row);
std::vector<FigureRow> layout_figure_rows(std::span<const FigureImage> figures, float width_mm,
                                          std::optional<std::uint32_t> per_row);

// Scales every cell of a row by the same factor so that its tallest cell is
// at most `max_height_mm` high (at least 1 mm); rows that fit are unchanged.
void fit_row_height(FigureRow& row, float max_height_mm);

// The caption of a figure: "Figura {} — {}" of its number and base name.
std::string figure_caption(std::uint64_t number, std::string_view name);

// Cuts a text at blanks into lines of at most n characters (Unicode scalar
// values, n at least 1); a word longer than a line is cut into pieces of n.
// Always at least one line.
std::vector<std::string> wrap_words(std::string_view text, std::size_t n);

// Caption lines of a figure cell: wrap_words at floor((width - 2) / 1.42)
// characters, at least 1; the block is lines x 3.6 + 1.5 mm high. At a
// caption scale below 1 (a smaller caption font) characters and lines
// shrink by that factor.
std::vector<std::string> caption_lines(std::string_view caption, float cell_width_mm, float scale = 1.0f);
float caption_block_mm(std::size_t lines, float scale = 1.0f);

// The caption band of a row (its tallest caption block) for the captions
// of the figures it holds.
float row_caption_band_mm(const FigureRow& row, std::span<const FigureImage> figures, float scale = 1.0f);

// Scales a row down, when needed, so that its caption band plus its
// pictures fit in `max_height_mm` (captions are re-wrapped for the new
// widths).
void fit_row_to_height(FigureRow& row, std::span<const FigureImage> figures, float max_height_mm);

// As fit_row_to_height; when the captions alone leave no room, the caption
// band shrinks with the pictures so that the whole row fits. Returns the
// caption scale (1 when the captions keep their size).
float fit_row_and_captions(FigureRow& row, std::span<const FigureImage> figures, float max_height_mm);

}  // namespace lav
