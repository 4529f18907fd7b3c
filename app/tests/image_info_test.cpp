/*
 * Checks that image format and proportions are read from the bytes and not from the file name,
 * that very large images are refused, and that figures keep the numbers of the image list. Inputs
 * are generated, then cut short or altered to get the damaged cases.
 */
#include "app/image_info.hpp"

#include <gtest/gtest.h>

#include "figure_fixtures.hpp"

namespace lav {
namespace {

TEST(ImageInfo, SizesComeFromTheContent) {
  struct Case {
    const char* what;
    std::string bytes;
    ImageFormat format;
    float aspect;
  };
  // The format comes from the leading bytes, so a cut file still counts as PNG or JPEG. Its size
  // can't be read any more, and the ratio falls back to 4:3.
  const std::vector<Case> cases = {
      {"jpeg 4:3", testing::make_jpeg(64, 48), ImageFormat::jpeg, 4.0f / 3.0f},
      {"png 9:16", testing::make_png(9, 16), ImageFormat::png, 9.0f / 16.0f},
      {"not an image", "GIF89a not really", ImageFormat::undecodable, 4.0f / 3.0f},
      {"truncated png", testing::make_png(9, 16).substr(0, 40), ImageFormat::png, 4.0f / 3.0f},
      {"jpeg header only", testing::make_jpeg(64, 48).substr(0, 20), ImageFormat::jpeg, 4.0f / 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sniff_image_format(c.bytes), c.format);
    EXPECT_NEAR(image_aspect_ratio(c.bytes), c.aspect, 1e-5);
  }
}

TEST(ImageInfo, OversizedImagesCountAsUndecodable) {
  // A PNG header announcing 20000 x 20000 pixels (400 M) is refused before
  // any pixel memory is taken.
  std::string png = testing::make_png(2, 2);
  // PNG numbers are big-endian. The width sits at byte 16, after the 8-byte signature, a 4-byte
  // length and the 4-byte chunk name, and the height follows at 20. 20000 is written as 00 00 4E
  // 20.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  put32(16, 20000);
  put32(20, 20000);
  EXPECT_FALSE(probe_image(png).has_value());
  EXPECT_FALSE(decode_image(png).ok());
}

TEST(ImageInfo, PngRoundTrip) {
  // 3 x 2 pixels at 4 bytes make 24, and the values run from 0 to 230, so a swapped channel or a
  // changed alpha would show.
  DecodedImage img{3, 2, std::vector<unsigned char>(24)};
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<unsigned char>(i * 10);
  auto png = encode_png(img);
  ASSERT_TRUE(png.ok());
  auto back = decode_image(*png);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->rgba, img.rgba);
}

TEST(ImageInfo, FiguresKeepTheirNumbersAndSkipMissingCopies) {
  testing::TempDir dir;
  testing::MinuteFixture fx;
  fx.folder = dir.path;
  fx.add_figure("a.jpg", testing::make_jpeg(40, 30));
  fx.images.add("missing.jpg");  // named by a message, never copied
  fx.add_figure("photos/c.png", testing::make_png(10, 20));
  fx.add_figure("d.jpg", "damaged");
  fx.images.add("gone.jpg");
  // Here the copy is recorded but its file does not exist, which has to drop the figure just like
  // a missing record.
  fx.copies.push_back({"gone.jpg", dir.path / "acervo" / "gone.jpg"});  // copy vanished

  auto figs = load_figure_images(fx.images.names(), fx.copies);
  ASSERT_EQ(figs.size(), 3u);
  EXPECT_EQ(figs[0].number, 1u);
  // The list position decides the number, so the uncopied second name leaves a gap: 1, 3, 4.
  EXPECT_EQ(figs[1].number, 3u);
  EXPECT_EQ(figs[1].name, "photos/c.png");
  EXPECT_FLOAT_EQ(figs[1].aspect, 0.5f);
  EXPECT_EQ(figs[2].number, 4u);
  EXPECT_EQ(figs[2].format, ImageFormat::undecodable);
  EXPECT_NEAR(figs[2].aspect, 4.0f / 3.0f, 1e-6);
}

}  // namespace
}  // namespace lav
