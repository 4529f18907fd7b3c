/*
 * Pins how figures are set in rows, in millimetres, from nothing but their aspect ratios, the
 * usable width and an optional count per row. One table compares whole layouts cell by cell; the
 * later tests cover the overload that takes figure records, the scaling of a row that is too tall,
 * and the caption and width helpers.
 */
#include "minute/figure_grid.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lav {
namespace {

struct GridCase {
  const char* what;
  std::vector<float> aspects;
  float width;
  std::optional<std::uint32_t> per_row;
  std::vector<std::vector<std::pair<float, float>>> rows;  // (w, h) per cell
};

TEST(FigureGrid, RowsForWorkedCases) {
  const float r43 = 4.0f / 3.0f;
  const float r916 = 9.0f / 16.0f;
  // Automatic rows are 55 mm high: three 4:3 figures need 3 x 73.333 mm plus gaps, over 170, so
  // the third wraps. A 4:1 panorama would be 220 mm wide and shrinks to 170 x 42.5. A fixed n = 3
  // gives (170 - 2 x 4) / 3 = 54 mm a cell, and a lone last figure stops at 93.5 mm high. A count
  // of 0 means automatic.
  const std::vector<GridCase> cases = {
      {"4:3 automatic, two per row", {r43, r43, r43}, 170, std::nullopt,
       {{{73.333f, 55}, {73.333f, 55}}, {{73.333f, 55}}}},
      {"9:16 automatic, four per row",
       {r916, r916, r916, r916, r916},
       170,
       0u,
       {{{30.9375f, 55}, {30.9375f, 55}, {30.9375f, 55}, {30.9375f, 55}}, {{30.9375f, 55}}}},
      {"panorama alone", {r43, 4.0f, r43}, 170, std::nullopt, {{{73.333f, 55}}, {{170, 42.5f}}, {{73.333f, 55}}}},
      {"fixed n = 3", {r43, r43, r43}, 170, 3u, {{{54, 40.5f}, {54, 40.5f}, {54, 40.5f}}}},
      {"fixed single photo capped", {r43}, 170, 3u, {{{124.667f, 93.5f}}}},
      {"fixed n = 3, seven figures",
       {r43, r43, r43, r43, r43, r43, r43},
       170,
       3u,
       {{{54, 40.5f}, {54, 40.5f}, {54, 40.5f}}, {{54, 40.5f}, {54, 40.5f}, {54, 40.5f}}, {{124.667f, 93.5f}}}},
      {"n larger than the figures", {1.0f, 1.0f}, 170, 5u, {{{83, 83}, {83, 83}}}},
      {"no figures", {}, 170, std::nullopt, {}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = layout_figure_rows(std::span<const float>(c.aspects), c.width, c.per_row);
    ASSERT_EQ(rows.size(), c.rows.size());
    // Runs on across the rows, so a figure dropped, repeated or out of order fails.
    std::size_t index = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), c.rows[r].size()) << "row " << r;
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        EXPECT_EQ(rows[r][i].figure, index++);
        EXPECT_NEAR(rows[r][i].width_mm, c.rows[r][i].first, 0.01);
        EXPECT_NEAR(rows[r][i].height_mm, c.rows[r][i].second, 0.01);
      }
    }
  }
}

TEST(FigureGrid, UndecodableFiguresLayAsFourByThree) {
  std::vector<FigureImage> figs(2);  // default aspect: 4:3
  auto rows = layout_figure_rows(std::span<const FigureImage>(figs), 170, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0][1].width_mm, 73.333f, 0.01);
}

TEST(FigureGrid, TallRowsScaleDownToThePage) {
  FigureRow row{{0, 60, 90}, {1, 30, 45}};
  // The tallest cell sets one factor for the row, 45 / 90 = 0.5, so the second cell shrinks from
  // 45 to 22.5 as well.
  fit_row_height(row, 45);
  EXPECT_FLOAT_EQ(row[0].width_mm, 30);
  EXPECT_FLOAT_EQ(row[0].height_mm, 45);
  EXPECT_FLOAT_EQ(row[1].height_mm, 22.5f);
  FigureRow fits{{0, 60, 40}};
  fit_row_height(fits, 45);
  EXPECT_FLOAT_EQ(fits[0].height_mm, 40);
}

TEST(FigureGrid, CaptionUsesBaseName) {
  EXPECT_EQ(figure_caption(12, "photos/IMG-007.jpg"), "Figura 12 — IMG-007.jpg");
  EXPECT_EQ(figure_caption(3, "a\\b.jpg"), "Figura 3 — b.jpg");
  EXPECT_FLOAT_EQ(usable_width_mm(210, 20, 20), 170);
  // Margins that use up the page still leave 10 mm, not zero.
  EXPECT_FLOAT_EQ(usable_width_mm(20, 10, 10), 10);
}

}  // namespace
}  // namespace lav
