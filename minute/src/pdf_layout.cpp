// The text cursor of the PDF minute.
#include <algorithm>
#include <cmath>

#include "minute/pdf.hpp"
#include "core/text.hpp"

namespace lav {

namespace {

constexpr float kLineFactor = 0.47f;  // mm of line advance per point of size

// Empty pieces are kept: "a  b" gives "a", "" and "b", and an empty text gives one empty piece.
// write_runs counts blanks by these pieces. The views point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// The lines of a text: CR, LF and CR LF each end one.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    // The size check keeps s[end + 1] in range when a CR is the last character. "a\r\nb" gives "a"
    // and "b", while a text that ends in a line break gives an empty last line.
    start = end + (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n' ? 2 : 1);
  }
}

// Characters of a text as the estimate counts them: a blank is half.
float estimate_chars(std::string_view s) {
  float n = 0;
  for (unsigned char c : s) {
    // UTF-8 continuation bytes are skipped, so an accented letter counts once: "é b" is 1 + 0.5 +
    // 1 = 2.5.
    if ((c & 0xC0) == 0x80) continue;
    n += c == ' ' ? 0.5f : 1.0f;
  }
  return n;
}

int font_of(RunStyle style, const TextStyle& s) {
  // Bold adds 1 and italic adds 2, the same sum that indexes the name tables in
  // standard_font_name. Both must keep the order regular, bold, italic, bold italic.
  auto slot = [](bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); };
  switch (style) {
    case RunStyle::Plain: return kFontRegular;
    case RunStyle::Author: return slot(s.name_bold, s.name_italic);
    case RunStyle::Quote: return slot(s.quote_bold, s.quote_italic);
    case RunStyle::Heading: return kFontBold;
    case RunStyle::EntryNumber: return slot(s.num_bold, s.num_italic);
  }
  return kFontRegular;
}

}  // namespace

// The result is millimetres per character and per point, so callers multiply it by the size: at 12
// pt a proportional face gives 0.176 * 12 = 2.112 mm. The family is matched by substring, in any
// letter case.
float char_width_estimate(std::string_view font_family) {
  const std::string f = ascii_lower(font_family);
  for (std::string_view m : {"mono", "courier", "consol"})
    if (f.find(m) != std::string::npos) return 0.212f;
  return 0.176f;
}

std::string standard_font_name(std::string_view font_family, bool bold, bool italic) {
  const std::string f = ascii_lower(font_family);
  auto has = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
      if (f.find(w) != std::string::npos) return true;
    return false;
  };
  const int v = (bold ? 1 : 0) + (italic ? 2 : 0);
  // This list is tried first, so a family that matches both this one and the next, such as a serif
  // mono, becomes Courier.
  if (has({"courier", "mono", "consol"})) {
    static const char* n[] = {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"};
    return n[v];
  }
  if (has({"times", "serif", "georgia", "cambria", "garamond", "book"})) {
    static const char* n[] = {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"};
    return n[v];
  }
  static const char* n[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"};
  return n[v];
}

// The first page is opened here, so the cursor is valid before the first write. The width factor
// and the line width stay as computed from the arguments.
PdfLayout::PdfLayout(PdfCanvas& canvas, const PageLayout& layout, const TextStyle& style)
    : canvas_(canvas),
      layout_(layout),
      style_(style),
      k_(char_width_estimate(style.font_family)),
      width_(usable_width_mm(layout.page_w_mm, layout.margin_left_mm, layout.margin_right_mm)) {
  new_page();
}

void PdfLayout::new_page() {
  canvas_.new_page(layout_.page_w_mm, layout_.page_h_mm);
  // The cursor is measured upwards from the foot of the page, so writing lowers it: a 297 mm page
  // with a 20 mm top margin starts at 277.
  cursor_ = layout_.page_h_mm - layout_.margin_top_mm;
  ++pages_;
}

// A negative `mm` moves down. When the move crosses the bottom margin, the rest of the gap is
// dropped and the new page starts at its top margin.
void PdfLayout::step(float mm) {
  cursor_ += mm;
  if (cursor_ < layout_.margin_bottom_mm) new_page();
}

// Must run before a line is drawn, because the cursor it leaves is the height at which that line
// is written. The margin is not tested again after a page change, so a line taller than the page
// is still placed and cannot cause endless pages.
void PdfLayout::advance_line(float h) {
  float c = cursor_ - h;
  if (c < layout_.margin_bottom_mm) {
    new_page();
    c = cursor_ - h;
  }
  cursor_ = c;
}

float PdfLayout::piece_width(std::string_view piece, int font, float size_pt) {
  // The larger of the estimate and the canvas measure counts, so a low estimate cannot let a text
  // run past the margin.
  return std::max(estimate_chars(piece) * k_ * size_pt, canvas_.text_width_mm(piece, font, size_pt));
}

// Cuts a text into pieces no wider than the line; the first may take only
// `first_room`. A single character wider than the line stands alone.
std::vector<std::string> PdfLayout::break_to_width(std::string_view text, int font, float size_pt, float first_room) {
  std::vector<std::string> out;
  std::string current;
  float room = first_room;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // Moving by code point keeps a cut from falling inside a UTF-8 sequence.
    next_code_point(text, i);
    std::string candidate = current;
    candidate.append(text.substr(start, i - start));
    // A lone character is accepted whatever its width; without the empty test an empty piece would
    // be pushed ahead of it.
    if (!current.empty() && piece_width(candidate, font, size_pt) > room) {
      out.push_back(std::move(current));
      current.assign(text.substr(start, i - start));
      room = width_;
    } else {
      current = std::move(candidate);
    }
  }
  // An empty text still gives one empty piece, so write_line may call back() on the result.
  if (!current.empty() || out.empty()) out.push_back(std::move(current));
  return out;
}

void PdfLayout::write_line(std::string_view text, float size_pt, int font) {
  const float h = kLineFactor * size_pt;
  for (std::string_view segment : split_lines(text)) {
    std::vector<std::string> lines;
    if (piece_width(segment, font, size_pt) <= width_) {
      lines.emplace_back(segment);
    } else {
      // Words onto lines by width; a word wider than a line is cut.
      std::string line;
      for (std::string_view word : split(segment, ' ')) {
        // While the line is empty no blank is put in front of the word, so a wrapped segment loses
        // its leading blanks. Double blanks between words survive, since split returns an empty
        // word for them.
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (line.empty() || piece_width(candidate, font, size_pt) <= width_) {
          line = std::move(candidate);
        } else {
          lines.push_back(std::move(line));
          line = std::string(word);
        }
        if (piece_width(line, font, size_pt) > width_) {
          std::vector<std::string> parts = break_to_width(line, font, size_pt, width_);
          // All parts but the last are finished lines. The last stays open so that the next word
          // can join it.
          for (std::size_t p = 0; p + 1 < parts.size(); ++p) lines.push_back(std::move(parts[p]));
          line = std::move(parts.back());
        }
      }
      lines.push_back(std::move(line));
    }
    for (const std::string& line : lines) {
      advance_line(h);
      canvas_.text(layout_.margin_left_mm, cursor_, line, font, size_pt);
    }
  }
}

// `x` carries over from run to run, so runs in different fonts share a line. The first advance
// comes before any text, which means an empty paragraph still takes up one line.
void PdfLayout::write_runs(const Paragraph& paragraph) {
  const float s = style_.font_size_pt;
  const float h = kLineFactor * s;
  const float a = k_ * s;
  const float left = layout_.margin_left_mm;
  const float right = width_ + left;
  advance_line(h);
  float x = left;
  for (const StyledRun& run : paragraph) {
    const int font = font_of(run.style, style_);
    const std::vector<std::string_view> pieces = split(run.text, ' ');
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      // A blank is not drawn, only skipped: 1.056 mm at 12 pt in a proportional face. A run such
      // as ": " splits into ":" and "", and the empty piece is what adds its closing blank.
      if (j > 0) x += 0.5f * a;
      const std::vector<std::string_view> lines = split_lines(pieces[j]);
      for (std::size_t m = 0; m < lines.size(); ++m) {
        if (m > 0) {
          advance_line(h);
          x = left;
        }
        const std::string_view piece = lines[m];
        if (piece.empty()) continue;
        const float d = piece_width(piece, font, s);
        // Testing x > left avoids leaving an empty line when a piece wider than the line already
        // stands at the margin.
        if (x > left && x + d > right) {
          advance_line(h);
          x = left;
        }
        if (d <= width_) {
          canvas_.text(x, cursor_, piece, font, s);
          x += d;
          continue;
        }
        const std::vector<std::string> parts = break_to_width(piece, font, s, right - x);
        for (std::size_t p = 0; p < parts.size(); ++p) {
          if (p > 0) {
            advance_line(h);
            x = left;
          }
          canvas_.text(x, cursor_, parts[p], font, s);
          x += piece_width(parts[p], font, s);
        }
      }
    }
  }
}

void PdfLayout::figure_row(FigureRow row, std::span<const FigureImage> figures) {
  constexpr float kGap = kFigureGapMm;
  const float usable_h = layout_.page_h_mm - layout_.margin_top_mm - layout_.margin_bottom_mm;
  // The gap is taken off the height offered to the row because the page test below counts it too.
  // The fit must come before the band and the cell sizes are read.
  const float scale = fit_row_and_captions(row, figures, usable_h - kGap);
  const float band = row_caption_band_mm(row, figures, scale);
  float pictures = 0;
  for (const FigureCell& c : row) pictures = std::max(pictures, c.height_mm);
  const float r = band + pictures;
  if (cursor_ - (r + kGap) < layout_.margin_bottom_mm) new_page();
  const float top = cursor_;
  float x = layout_.margin_left_mm;
  for (const FigureCell& cell : row) {
    const FigureImage& f = figures[cell.figure];
    const std::vector<std::string> lines = caption_lines(figure_caption(f.number, f.name), cell.width_mm, scale);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      canvas_.text(x + 1.0f, top - (3.2f + 3.6f * static_cast<float>(i)) * scale, lines[i], kFontBold, 8.0f * scale);
    }
    // Pictures hang from a common line under the caption band, so in a row of unequal heights the
    // tops align and the shorter cells end higher.
    const float bottom = top - band - cell.height_mm;
    canvas_.picture(f, x, bottom, cell.width_mm, cell.height_mm);
    canvas_.frame(x, bottom, cell.width_mm, band + cell.height_mm);
    x += cell.width_mm + kGap;
  }
  cursor_ = top - r - kGap;
  if (cursor_ < layout_.margin_bottom_mm) new_page();
}

void lay_out_minute(PdfCanvas& canvas, const MinuteContent& c, std::span<const FigureImage> figures) {
  PdfLayout l(canvas, c.layout, c.style);
  const float s = c.style.font_size_pt;
  l.write_line("MINUTA DE ATA NOTARIAL (rascunho — a conferir)", s + 3, kFontBold);
  l.step(-2);
  l.write_line(c.chapter1.title, s + 2, kFontBold);
  l.step(-1);
  for (const Paragraph& p : c.chapter1.paragraphs) {
    // A heading paragraph is written from its first run alone, so it must not carry further text.
    if (is_heading_paragraph(p)) {
      l.step(-1);
      l.write_line(p.front().text, s + 1, kFontBold);
    } else {
      l.write_runs(p);
    }
  }
  l.step(-3);
  l.write_line("CAPÍTULO 2 — IMAGENS", s + 2, kFontBold);
  l.step(-1);
  if (!figures.empty()) {
    for (FigureRow& row : layout_figure_rows(figures, l.usable_width(), c.layout.figs_por_linha)) {
      l.figure_row(std::move(row), figures);
    }
  } else {
    const float k = char_width_estimate(c.style.font_family);
    const float per_line = std::floor(l.usable_width() / (k * s));
    // The count is capped before the cast, since converting a float too large for size_t is
    // undefined; a size of zero gives infinity here. For 170 mm at 12 pt, 170 / 2.112 gives 80
    // characters, and 8 is the least used.
    const std::size_t n = per_line > 8.0f ? static_cast<std::size_t>(std::min(per_line, 1.0e6f)) : 8;
    for (const std::string& line : wrap_words("(nenhuma imagem no período selecionado)", n)) {
      l.write_line(line, s, kFontRegular);
    }
  }
  l.step(-3);
  l.write_line("CAPÍTULO 3 — MANIFESTO DE ARQUIVOS", s + 2, kFontBold);
  l.step(-1);
  for (const Paragraph& p : c.chapter3) l.write_runs(p);
}

}  // namespace lav
