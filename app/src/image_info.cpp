// Image probing and decoding for the figures.
#include "app/image_info.hpp"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/files.hpp"

namespace lav {

// Decides by the leading bytes alone, so a wrong file extension does no harm. Each size test
// stands before the byte tests that depend on it.
ImageFormat sniff_image_format(std::string_view b) noexcept {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return ImageFormat::jpeg;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return ImageFormat::png;
  // Bytes 4 to 7 are skipped because they hold the RIFF chunk size, which differs from file to
  // file.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return ImageFormat::webp;
  return ImageFormat::undecodable;
}

namespace {

// mgr must stay the first member: the library hands back only a pointer to it, and jpeg_fail casts
// that pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// The library's default error_exit ends the process, and a replacement must not return to its
// caller. The jump lands in the setjmp branch of decode_jpeg.
void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Keeps warnings and trace messages off stderr; decoding goes on after them.
void jpeg_quiet(j_common_ptr, int) {}

// Decodes a JPEG into RGB rows at 1/`denom` scale. Only trivially
// destructible objects live between setjmp and the library calls; `out` is
// sized before any decoding starts.
bool decode_jpeg(std::string_view bytes, unsigned denom, std::uint64_t max_stated, std::uint32_t& w, std::uint32_t& h,
                 std::vector<unsigned char>* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  std::vector<unsigned char> line;
  // setjmp gives 0 on the first pass and 1 when jpeg_fail jumps back, so this branch is the
  // cleanup for fatal errors in the library calls below.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  w = cinfo.image_width;
  h = cinfo.image_height;
  // The product is taken in 64 bits so that it cannot wrap, and it is tested before the pixel
  // buffer is sized. w and h are already set at this point, so callers must go by the return
  // value.
  if (w == 0 || h == 0 || std::uint64_t{w} * h > max_stated) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // These settings belong between the two calls: jpeg_read_header fills in defaults that would
  // overwrite them, and jpeg_start_decompress derives the output size from them.
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = denom;
  jpeg_start_decompress(&cinfo);
  // Uses the scaled width, while w and h keep the stated size. With denom 8 a 1600 by 1200 image
  // is decoded as 200 by 150, with 600 bytes a row.
  const std::size_t stride = std::size_t{cinfo.output_width} * 3;
  if (out) out->assign(stride * cinfo.output_height, 0);
  unsigned char* scratch = nullptr;
  // Without `out` the rows are still decoded, into one reused line, so that a fatal error beyond
  // the header also fails a probe.
  if (!out) {
    line.assign(stride, 0);
    scratch = line.data();
  }
  // The library advances output_scanline itself, so the row pointer is worked out again on each
  // pass. All rows must be read before jpeg_finish_decompress, which treats an early call as an
  // error.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out ? out->data() + stride * cinfo.output_scanline : scratch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Decodes all pixels even when rgba is null, into a local buffer, so true means that the whole
// image could be read and not just its header.
bool png_decode(std::string_view bytes, std::uint32_t& w, std::uint32_t& h, std::vector<unsigned char>* rgba) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  // libpng refuses the struct unless the version is set and the rest is zero before the first
  // call.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  w = img.width;
  h = img.height;
  if (w == 0 || h == 0 || std::uint64_t{w} * h > kMaxImagePixels) {
    png_image_free(&img);
    return false;
  }
  // Set after the header is read and before the size is computed: it makes libpng convert gray,
  // palette and opaque images to four bytes a pixel. A 10 by 5 image then needs 200 bytes.
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> local;
  std::vector<unsigned char>& buf = rgba ? *rgba : local;
  buf.assign(PNG_IMAGE_SIZE(img), 0);
  const bool ok = png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

bool webp_decode(std::string_view bytes, std::uint32_t& w, std::uint32_t& h, std::vector<unsigned char>* rgba) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int iw = 0, ih = 0;
  // WebPGetInfo reads only the header. The sizes are signed, so they are tested before the casts
  // to unsigned.
  if (!WebPGetInfo(data, bytes.size(), &iw, &ih) || iw <= 0 || ih <= 0) return false;
  w = static_cast<std::uint32_t>(iw);
  h = static_cast<std::uint32_t>(ih);
  if (std::uint64_t{w} * h > kMaxImagePixels) return false;
  std::vector<unsigned char> local;
  std::vector<unsigned char>& buf = rgba ? *rgba : local;
  const std::size_t stride = std::size_t{w} * 4;
  buf.assign(stride * h, 0);
  // The decoder gets the buffer size as well and returns null when the data is damaged or does not
  // fit.
  return WebPDecodeRGBAInto(data, bytes.size(), buf.data(), buf.size(), static_cast<int>(stride)) != nullptr;
}

}  // namespace

// A result means that the pixels could be decoded, not only that the signature matched. JPEGs are
// decoded at one eighth scale to save memory and time, and have their own pixel limit for it.
std::optional<ImageProbe> probe_image(std::string_view bytes) {
  ImageProbe p;
  p.format = sniff_image_format(bytes);
  bool ok = false;
  switch (p.format) {
    case ImageFormat::jpeg: ok = decode_jpeg(bytes, 8, kMaxJpegPixels, p.width, p.height, nullptr); break;
    case ImageFormat::png: ok = png_decode(bytes, p.width, p.height, nullptr); break;
    case ImageFormat::webp: ok = webp_decode(bytes, p.width, p.height, nullptr); break;
    case ImageFormat::undecodable: break;
  }
  if (!ok) return std::nullopt;
  return p;
}

// Falls back to 800 by 600, a ratio of about 1.33, when the bytes cannot be decoded.
float image_aspect_ratio(std::string_view bytes) {
  std::uint32_t w = 800, h = 600;
  if (auto p = probe_image(bytes)) {
    w = p->width;
    h = p->height;
  }
  return static_cast<float>(std::max<std::uint32_t>(w, 1)) / static_cast<float>(std::max<std::uint32_t>(h, 1));
}

// Gives RGBA at full size for each format. JPEGs are held to kMaxImagePixels here, not to the
// probe's limit, so an image can pass one and fail the other.
Result<DecodedImage> decode_image(std::string_view bytes) {
  DecodedImage img;
  bool ok = false;
  switch (sniff_image_format(bytes)) {
    case ImageFormat::jpeg: {
      std::vector<unsigned char> rgb;
      ok = decode_jpeg(bytes, 1, kMaxImagePixels, img.width, img.height, &rgb);
      if (ok) {
        // Widens three bytes a pixel to four with full opacity, as JPEG has no alpha: 6 bytes for
        // two pixels become 8.
        img.rgba.resize(rgb.size() / 3 * 4);
        for (std::size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
          img.rgba[j] = rgb[i];
          img.rgba[j + 1] = rgb[i + 1];
          img.rgba[j + 2] = rgb[i + 2];
          img.rgba[j + 3] = 255;
        }
      }
      break;
    }
    case ImageFormat::png: ok = png_decode(bytes, img.width, img.height, &img.rgba); break;
    case ImageFormat::webp: ok = webp_decode(bytes, img.width, img.height, &img.rgba); break;
    case ImageFormat::undecodable: break;
  }
  if (!ok) return fail_text("imagem não decodificável");
  return img;
}

// Expects image.rgba to hold width times height times 4 bytes in packed rows, which is what the
// row stride of 0 tells libpng.
Result<std::string> encode_png(const DecodedImage& image) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = image.width;
  img.height = image.height;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and only reports the size it needs; the second call
  // then fills a buffer of that size.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail_text("falha ao codificar a imagem como PNG");
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail_text("falha ao codificar a imagem como PNG");
  }
  out.resize(size);
  return out;
}

// Numbers follow the position in `names`, so a skipped name leaves a gap: if the second of three
// has no copy, the figures are numbered 1 and 3.
std::vector<FigureImage> load_figure_images(std::span<const std::string> names, std::span<const MediaCopy> copies) {
  std::unordered_map<std::string_view, const MediaCopy*> first;
  // emplace keeps the first copy when a name occurs twice. The keys are views into `copies`, which
  // outlives the map.
  for (const MediaCopy& c : copies) first.emplace(c.name, &c);
  std::vector<FigureImage> figures;
  std::uint64_t number = 0;
  for (const std::string& name : names) {
    ++number;
    auto it = first.find(name);
    if (it == first.end()) continue;
    auto bytes = read_file(it->second->path);
    if (!bytes) continue;
    FigureImage f;
    f.name = name;
    f.number = number;
    f.path = it->second->path;
    // A file that can be read but not decoded is still listed; it merely gets no format or size
    // from the probe.
    if (auto p = probe_image(*bytes)) {
      f.format = p->format;
      f.pixel_width = p->width;
      f.pixel_height = p->height;
    }
    // A size of zero is replaced side by side with the 800 by 600 default, which also keeps the
    // division below from dividing by zero.
    const std::uint32_t w = f.pixel_width ? f.pixel_width : 800, h = f.pixel_height ? f.pixel_height : 600;
    f.aspect = static_cast<float>(w) / static_cast<float>(h);
    figures.push_back(std::move(f));
  }
  return figures;
}

}  // namespace lav
