#pragma once
// Small images and minute content made at test time.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "minute/image_info.hpp"
#include "minute/minute.hpp"
#include "testsupport/testsupport.hpp"

namespace lav::testing {

// How a test JPEG is written: its size, colour spaces and how its samples
// are filled (row y, then `components` bytes a pixel).
struct JpegRecipe {
  unsigned w = 16, h = 16;
  int components = 3;
  J_COLOR_SPACE in_space = JCS_RGB;
  std::optional<J_COLOR_SPACE> out_space;  // unset: the library's choice
  bool adobe_marker = false;
  bool progressive = false;
  bool arithmetic = false;  // arithmetic coding in place of Huffman's
  int quality = 80;
  std::function<void(unsigned y, std::vector<unsigned char>& row)> fill;
};

inline std::string encode_jpeg(const JpegRecipe& recipe) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = recipe.w;
  c.image_height = recipe.h;
  c.input_components = recipe.components;
  c.in_color_space = recipe.in_space;
  jpeg_set_defaults(&c);
  if (recipe.out_space) jpeg_set_colorspace(&c, *recipe.out_space);
  c.write_Adobe_marker = recipe.adobe_marker ? TRUE : FALSE;
  if (recipe.progressive) jpeg_simple_progression(&c);
  c.arith_code = recipe.arithmetic ? TRUE : FALSE;
  jpeg_set_quality(&c, recipe.quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(recipe.w * static_cast<unsigned>(recipe.components));
  while (c.next_scanline < recipe.h) {
    recipe.fill(c.next_scanline, row);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A w x h RGB gradient.
inline std::string make_jpeg(unsigned w, unsigned h) {
  JpegRecipe recipe;
  recipe.w = w;
  recipe.h = h;
  recipe.fill = [w, h](unsigned y, std::vector<unsigned char>& row) {
    for (unsigned x = 0; x < w; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 255 / w);
      row[x * 3 + 1] = static_cast<unsigned char>(y * 255 / h);
      row[x * 3 + 2] = 128;
    }
  };
  return encode_jpeg(recipe);
}

// A w x h JPEG of one colour given as four CMYK samples, stored as they
// are: `space` is JCS_CMYK or JCS_YCCK; `adobe` writes the Adobe marker
// (whose samples readers take as inverted CMYK).
inline std::string make_cmyk_jpeg(unsigned w, unsigned h, const unsigned char (&cmyk)[4], J_COLOR_SPACE space,
                                  bool adobe) {
  JpegRecipe recipe;
  recipe.w = w;
  recipe.h = h;
  recipe.components = 4;
  recipe.in_space = JCS_CMYK;
  recipe.out_space = space;
  recipe.adobe_marker = adobe;
  recipe.quality = 95;
  const std::array<unsigned char, 4> colour{cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
  recipe.fill = [w, colour](unsigned, std::vector<unsigned char>& row) {
    for (unsigned x = 0; x < w; ++x) std::copy(colour.begin(), colour.end(), row.begin() + x * 4);
  };
  return encode_jpeg(recipe);
}

// An uncompressed 24-bit BMP of one colour; the header may state another
// size than the pixels it holds.
inline std::string make_bmp(std::int32_t w, std::int32_t h, unsigned char r, unsigned char g, unsigned char b,
                            bool with_pixels = true) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
  const std::uint32_t pixels = with_pixels ? stride * static_cast<std::uint32_t>(h) : 0;
  std::string out;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out += "BM";
  put(54 + pixels, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(w), 4);
  put(static_cast<std::uint32_t>(h), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(pixels, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  for (std::uint32_t i = 0; i < pixels; ++i) {
    const std::uint32_t x = i % stride;
    out.push_back(static_cast<char>(x >= static_cast<std::uint32_t>(w) * 3 ? 0 : x % 3 == 0 ? b : x % 3 == 1 ? g : r));
  }
  return out;
}

inline std::string make_png(unsigned w, unsigned h) {
  DecodedImage img{w, h, std::vector<unsigned char>(std::size_t{w} * h * 4, 200)};
  return *encode_png(img);
}

using TempDir = testsupport::TempDir;

// Everything a writer takes, owned in one place.
struct MinuteFixture {
  Conversation conversation;
  ImageList images;
  Chapter chapter1{"CAPÍTULO 1 — TEOR DA CONVERSA", {}};
  std::vector<MediaCopy> copies;
  std::vector<ManifestEntry> manifest;
  std::string chapter3_text;
  std::vector<Paragraph> chapter3;
  PageLayout layout;
  TextStyle style{"Times New Roman", 12, false, false, false, false, false, false};
  Chapter1Options options;
  std::filesystem::path folder;

  MinuteContent content() const {
    return MinuteContent{conversation, images, chapter1, copies, manifest, chapter3_text, chapter3,
                         layout,       style,  options,  folder};
  }

  // Writes an image copy into "acervo" and lists it as a figure.
  void add_figure(const std::string& name, const std::string& bytes) {
    auto path = folder / "acervo" / name;
    std::filesystem::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    images.add(name);
    copies.push_back({name, path});
  }
};

}  // namespace lav::testing
