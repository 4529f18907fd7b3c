#pragma once
// The minute as PDF, laid out by our own text cursor: lines advance by a
// fixed factor of the font size, words wrap by an estimated character
// width (raised to the font's real advance where that is larger), pages
// break at the bottom margin, and chapter 2 draws framed, captioned
// figures. The drawing itself goes through `PdfCanvas`.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "minute/content.hpp"
#include "minute/figure_grid.hpp"
#include "platform/result.hpp"

namespace lav {

inline constexpr float kPtPerMm = 2.834646f;

// Font slots of a PDF minute: index = bold + 2 x italic.
inline constexpr int kFontRegular = 0;
inline constexpr int kFontBold = 1;
inline constexpr int kFontItalic = 2;
inline constexpr int kFontBoldItalic = 3;

// mm per point of size per character: 0.212 for monospaced families
// ("mono", "courier", "consol"), else 0.176.
float char_width_estimate(std::string_view font_family);

// The standard PDF font for a family that is not installed ("Courier",
// "Times" or "Helvetica" family, in the variant for bold and italic).
std::string standard_font_name(std::string_view font_family, bool bold, bool italic);

// What the layout draws with. Positions and sizes are in mm from the
// bottom-left corner of the page.
class PdfCanvas {
 public:
  virtual ~PdfCanvas() = default;
  virtual void new_page(float w_mm, float h_mm) = 0;
  // The advance of the text as the font in the slot draws it.
  virtual float text_width_mm(std::string_view text, int font, float size_pt) = 0;
  // Text with its baseline starting at (x, y).
  virtual void text(float x_mm, float y_mm, std::string_view text, int font, float size_pt) = 0;
  // The figure's picture with its lower-left corner at (x, y); the bytes
  // are read now. False when they cannot be decoded.
  virtual bool picture(const FigureImage& figure, float x_mm, float y_mm, float w_mm, float h_mm) = 0;
  // A closed rectangle, 0.6 pt wide, grey 0.4.
  virtual void frame(float x_mm, float y_mm, float w_mm, float h_mm) = 0;
};

// The text cursor of one PDF minute.
class PdfLayout {
 public:
  // Starts the first page.
  PdfLayout(PdfCanvas& canvas, const PageLayout& layout, const TextStyle& style);

  void new_page();
  // A cursor step (negative moves down) followed by the page check.
  void step(float mm);
  // One text line at the left margin; wrapped at the usable width, and a
  // new line at each line break (CR, LF or CR LF).
  void write_line(std::string_view text, float size_pt, int font);
  // One paragraph of styled runs at the base size, words wrapped.
  void write_runs(const Paragraph& paragraph);
  // One row of figures; scaled down first when it would not fit a page.
  void figure_row(FigureRow row, std::span<const FigureImage> figures);

  float cursor_mm() const noexcept { return cursor_; }
  float usable_width() const noexcept { return width_; }
  int pages() const noexcept { return pages_; }

 private:
  void advance_line(float h);
  float piece_width(std::string_view piece, int font, float size_pt);
  std::vector<std::string> break_to_width(std::string_view text, int font, float size_pt, float first_room);

  PdfCanvas& canvas_;
  PageLayout layout_;
  TextStyle style_;
  float k_;
  float width_;
  float cursor_ = 0;
  int pages_ = 0;
};

// The whole minute, drawn in the order of the document.
void lay_out_minute(PdfCanvas& canvas, const MinuteContent& content, std::span<const FigureImage> figures);

// Writes "minuta.pdf" in the content's folder through a temporary file
// renamed into place when whole: a failed write leaves the previous minute.
Result<std::filesystem::path> write_minute_pdf(const MinuteContent& content);

}  // namespace lav
