// Rows of figures for chapter 2.
#include "minute/figure_grid.hpp"

#include <algorithm>
#include <cmath>

#include "minute/chapters.hpp"
#include "core/text.hpp"

namespace lav {

// Lays figures out in rows measured in millimetres and fits a row with its captions into a given
// height. Aspect ratios, width over height, go in; each cell comes out with the index of its
// figure, through which later steps find the number and name for the caption. Picture size and
// caption height depend on each other, since a narrower cell can need more caption lines, so the
// fitting functions measure, shrink and measure again.
float usable_width_mm(float page_w_mm, float margin_left_mm, float margin_right_mm) {
  return std::max(page_w_mm - margin_left_mm - margin_right_mm, 10.0f);
}

namespace {

constexpr float kAutoHeightMm = 55.0f;
constexpr float kFixedHeightCapMm = 93.5f;

// Fills rows greedily in input order at one common height. Aspect 1.5 gives a cell 82.5 wide, so
// at w = 200 a third such cell starts a new row.
std::vector<FigureRow> layout_automatic(std::span<const float> aspects, float w) {
  std::vector<FigureRow> rows;
  FigureRow row;
  float running = 0;
  for (std::size_t i = 0; i < aspects.size(); ++i) {
    const float r = aspects[i];
    FigureCell cell{i, kAutoHeightMm * r, kAutoHeightMm};
    // A picture too wide for the row is sized by width instead: aspect 4 at w = 170 would need
    // 220, so it becomes 170 by 42.5.
    if (kAutoHeightMm * r > w) cell = FigureCell{i, w, w / r};
    if (!row.empty() && running + kFigureGapMm + cell.width_mm > w) {
      rows.push_back(std::move(row));
      // The move leaves the row in an unspecified state, so it is emptied before reuse.
      row.clear();
    }
    running = row.empty() ? cell.width_mm : running + kFigureGapMm + cell.width_mm;
    row.push_back(cell);
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

// Gives the cells of a row one height that makes them fill the width together. n must not be 0, or
// the loop would never advance; layout_figure_rows sends 0 elsewhere. A short last row has a
// smaller aspect sum and so grows taller, up to the cap.
std::vector<FigureRow> layout_fixed(std::span<const float> aspects, float w, std::uint32_t n) {
  std::vector<FigureRow> rows;
  for (std::size_t start = 0; start < aspects.size(); start += n) {
    const std::size_t end = std::min<std::size_t>(aspects.size(), start + n);
    const std::size_t k = end - start;
    float sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += aspects[i];
    // k is at least 1 here, so k - 1 cannot wrap. With 150 mm available and aspects adding up to
    // 3, h is 50; the lower bounds prevent a zero divisor and a negative height.
    const float avail = std::max(w - kFigureGapMm * static_cast<float>(k - 1), 1.0f);
    const float h = std::min(avail / std::max(sum, 0.01f), kFixedHeightCapMm);
    FigureRow row;
    for (std::size_t i = start; i < end; ++i) row.push_back(FigureCell{i, aspects[i] * h, h});
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<FigureRow> layout_figure_rows(std::span<const float> aspects, float width_mm,
                                          std::optional<std::uint32_t> per_row) {
  if (aspects.empty()) return {};
  if (!per_row || *per_row == 0) return layout_automatic(aspects, width_mm);
  return layout_fixed(aspects, width_mm, *per_row);
}

std::vector<FigureRow> layout_figure_rows(std::span<const FigureImage> figures, float width_mm,
                                          std::optional<std::uint32_t> per_row) {
  std::vector<float> aspects;
  aspects.reserve(figures.size());
  for (const FigureImage& f : figures) aspects.push_back(f.aspect);
  return layout_figure_rows(aspects, width_mm, per_row);
}

// Only ever shrinks. One factor for both sides keeps the aspect ratios: tallest 55 with limit 44
// gives 0.8, and a width of 82.5 becomes 66.
void fit_row_height(FigureRow& row, float max_height_mm) {
  const float limit = std::max(max_height_mm, 1.0f);
  float tallest = 0;
  for (const FigureCell& c : row) tallest = std::max(tallest, c.height_mm);
  if (tallest <= limit) return;
  const float scale = limit / tallest;
  for (FigureCell& c : row) {
    c.width_mm *= scale;
    c.height_mm *= scale;
  }
}

std::string figure_caption(std::uint64_t number, std::string_view name) {
  std::string out = "Figura " + std::to_string(number) + " — ";
  out += media_base_name(name);
  return out;
}

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "ção" is five bytes but three
// characters.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset of the first `chars` characters of `s`.
std::size_t char_offset(std::string_view s, std::size_t chars) {
  std::size_t i = 0, seen = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == chars) return i;
      ++seen;
    }
    ++i;
  }
  return s.size();
}

}  // namespace

std::vector<std::string> wrap_words(std::string_view text, std::size_t n) {
  if (n == 0) n = 1;
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_chars = 0;
  bool line_open = false;
  // Cuts an overlong line at character boundaries and leaves the rest open for more words: with n
  // = 4, "abcdefghij" emits "abcd" and "efgh" and keeps "ij".
  auto split_long = [&] {
    while (line_chars > n) {
      const std::size_t cut = char_offset(line, n);
      lines.push_back(line.substr(0, cut));
      line.erase(0, cut);
      line_chars -= n;
    }
  };
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(' ', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t pc = count_chars(piece);
    // An empty line is replaced, not extended, so leading spaces vanish.
    if (!line_open || line.empty()) {
      line = std::string(piece);
      line_chars = pc;
      line_open = true;
    } else if (line_chars + pc + 1 > n) {
      lines.push_back(line);
      line = std::string(piece);
      line_chars = pc;
    } else {
      line += ' ';
      line += piece;
      line_chars += pc + 1;
    }
    split_long();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  // Even empty text gives one line, so a caption block has at least one line of height.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::vector<std::string> caption_lines(std::string_view caption, float cell_width_mm, float scale) {
  const float per_line = std::floor((cell_width_mm - 2.0f) / (1.42f * scale));
  // Bounded before the cast, because converting an out-of-range float to an integer is undefined.
  // A 60 mm cell at scale 1 gives 58 / 1.42, so 40 characters.
  const std::size_t n = per_line >= 1.0f ? static_cast<std::size_t>(std::min(per_line, 1.0e6f)) : 1;
  return wrap_words(caption, n);
}

float caption_block_mm(std::size_t lines, float scale) {
  if (scale == 1.0f) return static_cast<float>(lines) * 3.6f + 1.5f;
  return (static_cast<float>(lines) * 3.6f + 1.5f) * scale;
}

// Captions share one band as high as the tallest of them. The row must come from a layout of these
// same figures, since c.figure indexes the span.
float row_caption_band_mm(const FigureRow& row, std::span<const FigureImage> figures, float scale) {
  float band = 0;
  for (const FigureCell& c : row) {
    const FigureImage& f = figures[c.figure];
    band = std::max(band,
                    caption_block_mm(caption_lines(figure_caption(f.number, f.name), c.width_mm, scale).size(), scale));
  }
  return band;
}

// Shrinks the pictures only; captions stay at full size, so the row can still be too tall
// afterwards.
void fit_row_to_height(FigureRow& row, std::span<const FigureImage> figures, float max_height_mm) {
  // Narrower cells may wrap captions onto more lines; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    float pictures = 0;
    for (const FigureCell& c : row) pictures = std::max(pictures, c.height_mm);
    const float band = row_caption_band_mm(row, figures);
    if (band + pictures <= max_height_mm) return;
    fit_row_height(row, max_height_mm - band);
  }
}

// Returns the scale the captions must be drawn at; the row itself is changed in place.
float fit_row_and_captions(FigureRow& row, std::span<const FigureImage> figures, float max_height_mm) {
  fit_row_to_height(row, figures, max_height_mm);
  const float limit = std::max(max_height_mm, 1.0f);
  auto tallest = [&] {
    float t = 0;
    for (const FigureCell& c : row) t = std::max(t, c.height_mm);
    return t;
  };
  // Pictures and captions shrink together; narrower cells may wrap the
  // captions onto more lines, so a few rounds settle it.
  float scale = 1.0f;
  for (int round = 0; round < 32; ++round) {
    const float pictures = tallest();
    const float total = row_caption_band_mm(row, figures, scale) + pictures;
    if (total <= limit) return scale;
    // The factor lands slightly below the limit to absorb rounding: limit 100 and total 125 give
    // 0.7992.
    const float f = limit / total * 0.999f;
    fit_row_height(row, pictures * f);
    scale *= f;
  }
  // Still too tall: the pictures take at most half the height and the
  // captions, at one character a line at worst, the rest.
  fit_row_height(row, limit / 2);
  std::size_t longest = 0;
  for (const FigureCell& c : row) {
    const FigureImage& f = figures[c.figure];
    // The byte length is never less than the character count, so it bounds the number of lines.
    longest = std::max(longest, figure_caption(f.number, f.name).size());
  }
  return std::min(scale, limit / 2 / caption_block_mm(longest));
}

}  // namespace lav
