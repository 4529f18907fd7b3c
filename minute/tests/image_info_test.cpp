/*
 * Checks how image bytes are recognised, measured, decoded and written back as PNG, and how a
 * minute's figures are loaded from their copies. Formats are told from the content, and a size
 * over the cap is refused on what the header states. An image that cannot be read is not an error
 * for the layout: it becomes an undecodable figure of 4:3. The inputs are built in memory, some by
 * the shared fixtures and some byte by byte here.
 */
#include "minute/image_info.hpp"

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
  // The format and the size can fail apart. Forty bytes of PNG hold the signature (8) and the
  // whole IHDR chunk (25), yet the aspect still falls back to 4:3 instead of 9:16. Twenty bytes of
  // JPEG end before the frame header, so there is a format but no size.
  const std::vector<Case> cases = {
      {"jpeg 4:3", testing::make_jpeg(64, 48), ImageFormat::Jpeg, 4.0f / 3.0f},
      {"png 9:16", testing::make_png(9, 16), ImageFormat::Png, 9.0f / 16.0f},
      {"not an image", "GIF89a not really", ImageFormat::Undecodable, 4.0f / 3.0f},
      {"truncated png", testing::make_png(9, 16).substr(0, 40), ImageFormat::Png, 4.0f / 3.0f},
      {"jpeg header only", testing::make_jpeg(64, 48).substr(0, 20), ImageFormat::Jpeg, 4.0f / 3.0f},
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
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  // Width and height are big-endian at 16 and 20, after the 8-byte signature and the length and
  // type of the IHDR chunk.
  put32(16, 20000);
  put32(20, 20000);
  EXPECT_FALSE(probe_image(png).has_value());
  EXPECT_FALSE(decode_image(png).ok());
}

// A progressive JPEG whose frame header is patched to state w x h.
std::string progressive_jpeg_stating(unsigned w, unsigned h) {
  testing::JpegRecipe recipe;
  recipe.progressive = true;
  recipe.quality = 75;
  recipe.fill = [](unsigned, std::vector<unsigned char>& row) { std::fill(row.begin(), row.end(), 90); };
  std::string out = testing::encode_jpeg(recipe);
  // FF C2 opens the frame header of a progressive JPEG. Two bytes of length and one of precision
  // follow the marker, so the height is at +5 and the width at +7, high byte first: 15000 is 3A
  // 98.
  const std::size_t sof = out.find("\xFF\xC2");
  EXPECT_NE(sof, std::string::npos);
  out[sof + 5] = static_cast<char>(h >> 8);
  out[sof + 6] = static_cast<char>(h & 0xFF);
  out[sof + 7] = static_cast<char>(w >> 8);
  out[sof + 8] = static_cast<char>(w & 0xFF);
  return out;
}

TEST(ImageInfo, StatedSizeOverTheCapIsRefusedBeforeDecoding) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The sizes come to 300 M and 3185 M pixels. The second is past the range of a signed 32-bit
  // count, so a product held in one would turn negative and could slip under the cap.
  const std::vector<Case> cases = {
      {"progressive jpeg 20000 x 15000", progressive_jpeg_stating(20000, 15000)},
      {"progressive jpeg 65000 x 49000", progressive_jpeg_stating(65000, 49000)},
      {"bmp 20000 x 15000, no pixels", testing::make_bmp(20000, 15000, 1, 2, 3, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // So few bytes show that the refusal rests on the stated size, not on the amount of data.
    EXPECT_LT(c.bytes.size(), 4000u);
    EXPECT_FALSE(probe_image(c.bytes).has_value());
    EXPECT_FALSE(decode_image(c.bytes).ok());
  }
  // Laid out as undecodable: 4:3, no picture.
  testing::TempDir dir;
  testing::MinuteFixture fx;
  // Must be set before add_figure, which writes below this folder.
  fx.folder = dir.path();
  fx.add_figure("huge.jpg", cases[0].bytes);
  auto figs = load_figure_images(fx.images.names(), fx.copies);
  ASSERT_EQ(figs.size(), 1u);
  EXPECT_EQ(figs[0].format, ImageFormat::Undecodable);
  EXPECT_NEAR(figs[0].aspect, 4.0f / 3.0f, 1e-6);
}

TEST(ImageInfo, CmykJpegsAndOtherImageKindsDecode) {
  // Adobe files store ink inverted, so 255 means no ink. Both arrays are the same red, and a
  // reader that ignored the marker would get another colour for one of them.
  const unsigned char red_inverted[4] = {255, 0, 0, 255};  // C=0 M=255 Y=255 K=0, Adobe style
  const unsigned char red_plain[4] = {0, 255, 255, 0};
  // A 1 x 1 GIF whose only colour is white.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                        "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                        35);
  // A 3 x 2 uncompressed grey TIFF (little endian), samples 0..250.
  std::string tiff("II*\0\x08\0\0\0", 8);
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::uint16_t tags[][2] = {{256, 3}, {257, 2}, {258, 8}, {259, 1}, {262, 1}, {273, 0}, {277, 1}, {278, 2}, {279, 6}};
  // The samples follow the 8-byte header, the entry count (2), nine entries of 12 bytes and the
  // offset of the next directory (4): 122. A new tag changes this sum, the count written below and
  // the table, which must stay in ascending order.
  const std::uint32_t data_at = 8 + 2 + 9 * 12 + 4;
  put(9, 2);
  for (auto [tag, value] : tags) {
    put(tag, 2);
    put(tag == 273 ? 4 : 3, 2);  // LONG for the strip offset, else SHORT
    put(1, 4);
    // A SHORT fills only the first two bytes of the 4-byte field. Little-endian order puts the
    // value there, so one call serves both types.
    put(tag == 273 ? data_at : value, 4);
  }
  // A next-directory offset of zero ends the list of pages.
  put(0, 4);
  for (int i = 0; i < 6; ++i) tiff.push_back(static_cast<char>(i * 50));
  struct Case {
    const char* what;
    std::string bytes;
    ImageFormat format;
    std::uint32_t w, h;
    unsigned char rgb[3];  // the first pixel
    bool cmyk;
  };
  const std::vector<Case> cases = {
      {"cmyk, adobe (inverted)", testing::make_cmyk_jpeg(16, 8, red_inverted, JCS_CMYK, true), ImageFormat::Jpeg, 16, 8,
       {255, 0, 0}, true},
      {"ycck, adobe (inverted)", testing::make_cmyk_jpeg(16, 8, red_inverted, JCS_YCCK, true), ImageFormat::Jpeg, 16, 8,
       {255, 0, 0}, true},
      {"cmyk, no adobe marker", testing::make_cmyk_jpeg(16, 8, red_plain, JCS_CMYK, false), ImageFormat::Jpeg, 16, 8,
       {255, 0, 0}, true},
      {"bmp 24-bit", testing::make_bmp(5, 3, 10, 200, 30), ImageFormat::Bmp, 5, 3, {10, 200, 30}, false},
      {"gif", gif, ImageFormat::Gif, 1, 1, {255, 255, 255}, false},
      {"tiff grey", tiff, ImageFormat::Tiff, 3, 2, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sniff_image_format(c.bytes), c.format);
    auto p = probe_image(c.bytes);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->format, c.format);
    EXPECT_EQ(p->cmyk, c.cmyk);
    auto img = decode_image(c.bytes);
    ASSERT_TRUE(img.ok()) << img.error().text;
    EXPECT_EQ(img->width, c.w);
    EXPECT_EQ(img->height, c.h);
    ASSERT_EQ(img->rgba.size(), std::size_t{c.w} * c.h * 4);
    // The margin of 12 allows for JPEG loss and the YCCK conversion; the lossless kinds share it.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(img->rgba[k], c.rgb[k], 12) << k;
    EXPECT_EQ(img->rgba[3], 255);
    EXPECT_TRUE(encode_png(*img).ok());
  }
  // The TIFF's last sample, bottom right.
  auto grey = decode_image(tiff);
  ASSERT_TRUE(grey.ok());
  // Pixel 5 is row 1, column 2 of a 3-wide image, and its sample is 5 x 50 = 250. A wrong row
  // stride would show here but not in the first pixel.
  EXPECT_EQ(grey->rgba[5 * 4], 250);
}

TEST(ImageInfo, PngRoundTrip) {
  DecodedImage img{3, 2, std::vector<unsigned char>(24)};
  // The alpha bytes run from 30 to 230, so an encoder or decoder that flattened or premultiplied
  // transparency would not give the same bytes back.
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
  fx.folder = dir.path();
  fx.add_figure("a.jpg", testing::make_jpeg(40, 30));
  fx.images.add("missing.jpg");  // named by a message, never copied
  fx.add_figure("photos/c.png", testing::make_png(10, 20));
  fx.add_figure("d.jpg", "damaged");
  fx.images.add("gone.jpg");
  // Unlike "missing.jpg", this one is listed as copied but has no file. Both are left out, while
  // "d.jpg", whose file exists but is no image, stays as an undecodable figure. The numbers come
  // from the image list, so the three that remain are 1, 3 and 4.
  fx.copies.push_back({"gone.jpg", dir.path() / "acervo" / "gone.jpg"});  // copy vanished

  auto figs = load_figure_images(fx.images.names(), fx.copies);
  ASSERT_EQ(figs.size(), 3u);
  EXPECT_EQ(figs[0].number, 1u);
  EXPECT_EQ(figs[1].number, 3u);
  EXPECT_EQ(figs[1].name, "photos/c.png");
  EXPECT_FLOAT_EQ(figs[1].aspect, 0.5f);
  EXPECT_EQ(figs[2].number, 4u);
  EXPECT_EQ(figs[2].format, ImageFormat::Undecodable);
  EXPECT_NEAR(figs[2].aspect, 4.0f / 3.0f, 1e-6);
}

}  // namespace
}  // namespace lav
