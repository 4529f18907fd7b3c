/*
 * Builds the inputs for the document and image tests without binary files in the source tree:
 * encoded images in memory, a self-deleting folder and a full set of minute content. A test first
 * points the fixture's folder at the temporary one, then adds figures, then asks for the content
 * to write. The encoders give the same bytes for the same size, so tests can call them again for
 * the expected value.
 */
#pragma once
// Small images and minute content made at test time.
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/image_info.hpp"
#include "app/minute.hpp"

namespace lav::testing {

inline std::string make_jpeg(unsigned w, unsigned h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows this buffer itself and does not free it on destroy, so it is
  // released by hand once the bytes are copied.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * 3);
  // Writing a row advances next_scanline, which ends the loop and also drives the green gradient.
  while (c.next_scanline < h) {
    for (unsigned x = 0; x < w; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 255 / w);
      row[x * 3 + 1] = static_cast<unsigned char>(c.next_scanline * 255 / h);
      row[x * 3 + 2] = 128;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

inline std::string make_png(unsigned w, unsigned h) {
  // Four bytes per pixel, all 200, so the picture is an even grey that is slightly transparent.
  DecodedImage img{w, h, std::vector<unsigned char>(std::size_t{w} * h * 4, 200)};
  return *encode_png(img);
}

// A temporary folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/lav_docpdf_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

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
