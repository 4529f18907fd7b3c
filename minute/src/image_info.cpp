// Image probing and decoding for the figures.
#include "minute/image_info.hpp"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/files.hpp"

namespace lav {

// Recognises images by their leading bytes, reads their size, decodes them to 8-bit RGBA and
// encodes RGBA as PNG. The recognised format picks libjpeg, libpng, libwebp or, for BMP, GIF and
// TIFF, FFmpeg. Probing and decoding share the PNG, WebP and FFmpeg decoders, which take a null
// output when the pixels are not wanted; a JPEG probe reads headers only. Sizes over
// kMaxImagePixels are refused on these reading paths. load_figure_images joins file reading and
// probing into the records used for layout.
ImageFormat sniff_image_format(std::string_view b) noexcept {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return ImageFormat::Jpeg;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return ImageFormat::Webp;
  if (b.size() >= 14 && b.substr(0, 2) == "BM") return ImageFormat::Bmp;
  if (b.size() >= 14 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    // The screen descriptor, its colour table, then an extension, an image
    // or the trailer.
    const std::size_t table = (at(10) & 0x80) ? 3u << ((at(10) & 7) + 1) : 0;
    const std::size_t next = 13 + table;
    if (next < b.size() && (at(next) == 0x21 || at(next) == 0x2C || at(next) == 0x3B)) return ImageFormat::Gif;
  }
  if (b.size() >= 8 && (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4)))
    return ImageFormat::Tiff;
  return ImageFormat::Undecodable;
}

namespace {

// mgr must stay the first member: libjpeg knows only its address, and jpeg_fail casts that back to
// the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and a replacement must not return, so this jumps back to
// the setjmp of the running decoder.
void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Drops the warnings and trace messages that libjpeg would otherwise print to stderr.
void jpeg_quiet(j_common_ptr, int) {}

// Decodes a JPEG into RGB rows; CMYK and YCCK come out
// of libjpeg as CMYK and are converted here (an Adobe marker means the
// inverted CMYK that Adobe applications write). The cap applies to the
// stated size and the decoder's memory is bounded, so a crafted header
// cannot make it allocate. Only trivially destructible objects live between
// setjmp and the library calls; the vectors are sized before decoding.
bool decode_jpeg(std::string_view bytes, std::uint32_t& w, std::uint32_t& h, bool& cmyk,
                 std::vector<unsigned char>* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // Declared before setjmp, so an error jump passes over no destructor and the buffer is freed on
  // the normal return.
  std::vector<unsigned char> line;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegDecoderBytes;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  w = cinfo.image_width;
  h = cinfo.image_height;
  if (w == 0 || h == 0 || std::uint64_t{w} * h > kMaxImagePixels) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  // libjpeg turns YCCK into CMYK but has no conversion from CMYK to RGB, so four channels are
  // requested and the last step is done below.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{cinfo.output_width} * 3;
  if (out) out->assign(stride * cinfo.output_height, 0);
  line.assign(std::size_t{cinfo.output_width} * (cmyk ? 4 : 3), 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* target = out ? out->data() + stride * cinfo.output_scanline : nullptr;
    // RGB rows go straight into the output; CMYK rows, and any rows when no output is wanted, go
    // through the scratch line.
    JSAMPROW row = out && !cmyk ? target : line.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (!cmyk || !target) continue;
    for (std::size_t x = 0; x < cinfo.output_width; ++x) {
      const unsigned char* p = line.data() + 4 * x;
      // Both conventions are brought to "255 means no ink", then colour and black are multiplied
      // with rounding. Inverted samples 200 and 128 give (25600 + 127) / 255 = 100, as do plain
      // samples 55 and 127.
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? p[c] : 255u - p[c];
        target[3 * x + c] = static_cast<unsigned char>((v * k + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The size and colour space a JPEG's headers state, read up to its first
// scan without decoding a pixel: libjpeg checks the markers on the way
// (start of image, frame, tables, start of scan). The cap applies here.
// `embeddable` is the number of components (1 grey, 3 colour) of a JPEG
// that documents may carry as it is (8-bit samples, Huffman coding), else 0.
bool read_jpeg_header(std::string_view bytes, std::uint32_t& w, std::uint32_t& h, bool& cmyk,
                      std::uint8_t& embeddable) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegDecoderBytes;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  const bool read = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  w = cinfo.image_width;
  h = cinfo.image_height;
  cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool grey = cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool colour =
      cinfo.num_components == 3 && (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
  // A CMYK JPEG, with four components, gets 0.
  embeddable = cinfo.data_precision == 8 && !cinfo.arith_code && (grey || colour)
                   ? static_cast<std::uint8_t>(cinfo.num_components)
                   : 0;
  jpeg_destroy_decompress(&cinfo);
  // The size has been written out even when this is false, so callers must check the result before
  // using it.
  return read && w != 0 && h != 0 && std::uint64_t{w} * h <= kMaxImagePixels;
}

// Reads in two steps so that the size is checked before the pixel buffer is allocated. Without an
// output it still decodes everything into a local buffer, so damaged pixel data can fail a probe
// too.
bool png_decode(std::string_view bytes, std::uint32_t& w, std::uint32_t& h, std::vector<unsigned char>* rgba) {
  png_image img;
  // libpng expects the struct zeroed, with its opaque pointer null, before the first call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  w = img.width;
  h = img.height;
  // The product is taken in 64 bits: 70000 by 70000 is 4,900,000,000, which would wrap in 32 bits.
  // From here on, leaving early must free the reader.
  if (w == 0 || h == 0 || std::uint64_t{w} * h > kMaxImagePixels) {
    png_image_free(&img);
    return false;
  }
  // Asking for RGBA makes libpng convert grey, palette and 16-bit images itself. It must be set
  // before PNG_IMAGE_SIZE, which derives the buffer size from it.
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> local;
  std::vector<unsigned char>& buf = rgba ? *rgba : local;
  buf.assign(PNG_IMAGE_SIZE(img), 0);
  const bool ok = png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

// The header gives the size first, so the cap applies before any pixel memory is taken. As with
// PNG, a null output still means a full decode.
bool webp_decode(std::string_view bytes, std::uint32_t& w, std::uint32_t& h, std::vector<unsigned char>* rgba) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int iw = 0, ih = 0;
  if (!WebPGetInfo(data, bytes.size(), &iw, &ih) || iw <= 0 || ih <= 0) return false;
  w = static_cast<std::uint32_t>(iw);
  h = static_cast<std::uint32_t>(ih);
  if (std::uint64_t{w} * h > kMaxImagePixels) return false;
  std::vector<unsigned char> local;
  std::vector<unsigned char>& buf = rgba ? *rgba : local;
  const std::size_t stride = std::size_t{w} * 4;
  buf.assign(stride * h, 0);
  // WebP sides are at most 16383 pixels, so the stride fits an int. The call gives null when
  // decoding fails.
  return WebPDecodeRGBAInto(data, bytes.size(), buf.data(), buf.size(), static_cast<int>(stride)) != nullptr;
}

// One 8-bit sample from a component value of `depth` bits.
unsigned to8(unsigned v, int depth) {
  if (depth == 8) return v;
  // Deep samples lose their low bits: 10-bit 1023 becomes 255.
  if (depth > 8) return v >> (depth - 8);
  // Shallow samples are stretched so that their maximum reaches 255: 5-bit 31 gives 255 and 16
  // gives 131.
  return v * 255u / ((1u << depth) - 1u);
}

// The decoded frame as RGBA, for the pixel formats FFmpeg's image decoders
// give (palette, grey, RGB and YCbCr of any depth and layout).
bool frame_to_rgba(const AVFrame& f, std::vector<unsigned char>& out) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
  // Hardware frames have no directly readable planes, Bayer data would need interpolation, and
  // float samples do not fit the integer reads below.
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT))) return false;
  const int n = d->nb_components;
  const bool pal = (d->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
  const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  // Found by elimination: three or more components that are neither palette nor RGB are taken as
  // luma and chroma.
  const bool yuv = !pal && !rgb && n >= 3;
  if (n < 1 || n > 4 || (rgb && n < 3) || (pal && !f.data[1])) return false;
  const std::size_t w = static_cast<std::size_t>(f.width);
  // Filling with 255 makes every pixel opaque from the start, so formats without alpha need no
  // further step.
  out.assign(w * static_cast<std::size_t>(f.height) * 4, 255);
  std::vector<std::uint16_t> comp[4];
  for (int c = 0; c < n; ++c) comp[c].assign(w, 0);
  const std::uint8_t* planes[4] = {f.data[0], f.data[1], f.data[2], f.data[3]};
  for (int y = 0; y < f.height; ++y) {
    for (int c = 0; c < n; ++c) {
      const bool chroma = yuv && (c == 1 || c == 2);
      const int cy = chroma ? y >> d->log2_chroma_h : y;
      // The double negation rounds the chroma width up. Width 5 at half resolution gives 3
      // samples, and the last pixel, x = 4, reads index 2; plain shifting would give only 2
      // samples.
      const int cw = chroma ? -((-f.width) >> d->log2_chroma_w) : f.width;
      // Unpacks one component of one row into 16-bit values, so packed and planar layouts look
      // alike afterwards. The 0 asks for palette indices rather than colours; the 2 is the size of
      // a target element in bytes.
      av_read_image_line2(comp[c].data(), planes, f.linesize, d, 0, cy, c, cw, 0, 2);
    }
    unsigned char* px = out.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::size_t x = 0; x < w; ++x, px += 4) {
      auto at = [&](int c) {
        const std::size_t cx = yuv && (c == 1 || c == 2) ? x >> d->log2_chroma_w : x;
        return to8(comp[c][cx], d->comp[c].depth);
      };
      if (pal) {
        std::uint32_t p = 0;
        // Palette entries are 32-bit values with alpha in the top byte: 0xFF102030 gives red 0x10,
        // green 0x20, blue 0x30 and alpha 0xFF. memcpy reads them without alignment demands.
        std::memcpy(&p, f.data[1] + 4 * std::size_t{comp[0][x] & 0xFFu}, 4);
        px[0] = static_cast<unsigned char>(p >> 16);
        px[1] = static_cast<unsigned char>(p >> 8);
        px[2] = static_cast<unsigned char>(p);
        px[3] = static_cast<unsigned char>(p >> 24);
      } else if (rgb) {
        for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(at(c));
        if (alpha && n == 4) px[3] = static_cast<unsigned char>(at(3));
      } else if (yuv) {
        const float yv = static_cast<float>(at(0)), cb = static_cast<float>(at(1)) - 128.0f,
                    cr = static_cast<float>(at(2)) - 128.0f;
        // Luma is used without an offset and chroma is centred on 128. Samples 100, 128, 228 give
        // red 240, green 29 and blue 100.
        const float v[3] = {yv + 1.402f * cr, yv - 0.344136f * cb - 0.714136f * cr, yv + 1.772f * cb};
        // Clamped before the cast, since strong chroma can push a channel below 0 or above 255.
        for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(std::clamp(v[c] + 0.5f, 0.0f, 255.0f));
        if (alpha && n == 4) px[3] = static_cast<unsigned char>(at(3));
      } else {
        unsigned g = at(0);
        // In this format a 0 bit means white.
        if (f.format == AV_PIX_FMT_MONOWHITE) g = 255 - g;
        px[0] = px[1] = px[2] = static_cast<unsigned char>(g);
        if (alpha && n == 2) px[3] = static_cast<unsigned char>(at(1));
      }
    }
  }
  return true;
}

// Decodes the first picture of a BMP, GIF or TIFF file (the whole file as
// one packet). The decoder refuses a stated size over the cap before it
// takes any frame memory.
bool ffmpeg_decode(std::string_view bytes, AVCodecID id, std::uint32_t& w, std::uint32_t& h,
                   std::vector<unsigned char>* rgba) {
  // FFmpeg's log level is global to the process, so it is set once, even with several threads
  // decoding.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // Packet sizes are ints, and the padding added behind the data must fit as well.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return false;
  // Frees whatever has been allocated on each way out, including the early returns.
  struct Owned {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Owned() {
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&ctx);
    }
  } o;
  o.ctx = avcodec_alloc_context3(codec);
  o.packet = av_packet_alloc();
  o.frame = av_frame_alloc();
  if (!o.ctx || !o.packet || !o.frame) return false;
  o.ctx->max_pixels = static_cast<std::int64_t>(kMaxImagePixels);
  // Frame threading can hold pictures back; with a single thread that delay does not arise.
  o.ctx->thread_count = 1;
  if (avcodec_open2(o.ctx, codec, nullptr) < 0) return false;
  // Allocates the padding behind the data too, which decoders may read past the end, so the bytes
  // are copied rather than passed in place.
  if (av_new_packet(o.packet, static_cast<int>(bytes.size())) < 0) return false;
  std::memcpy(o.packet->data, bytes.data(), bytes.size());
  if (avcodec_send_packet(o.ctx, o.packet) < 0) return false;
  int r = avcodec_receive_frame(o.ctx, o.frame);
  // The decoder wants more input before giving a picture. The null packet marks the end of the
  // stream and makes it release what it holds.
  if (r == AVERROR(EAGAIN)) {
    avcodec_send_packet(o.ctx, nullptr);
    r = avcodec_receive_frame(o.ctx, o.frame);
  }
  if (r < 0 || o.frame->width <= 0 || o.frame->height <= 0) return false;
  w = static_cast<std::uint32_t>(o.frame->width);
  h = static_cast<std::uint32_t>(o.frame->height);
  if (std::uint64_t{w} * h > kMaxImagePixels) return false;
  std::vector<unsigned char> local;
  return frame_to_rgba(*o.frame, rgba ? *rgba : local);
}

AVCodecID codec_of(ImageFormat f) {
  switch (f) {
    case ImageFormat::Bmp: return AV_CODEC_ID_BMP;
    case ImageFormat::Gif: return AV_CODEC_ID_GIF;
    case ImageFormat::Tiff: return AV_CODEC_ID_TIFF;
    // No decoder exists for this id, so ffmpeg_decode would return false.
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace

// Gives nothing for unknown or unreadable data. A JPEG passes on its headers alone, so one with
// damaged pixels can pass here; the other formats are decoded in full.
std::optional<ImageProbe> probe_image(std::string_view bytes) {
  ImageProbe p;
  p.format = sniff_image_format(bytes);
  bool ok = false;
  switch (p.format) {
    case ImageFormat::Jpeg: ok = read_jpeg_header(bytes, p.width, p.height, p.cmyk, p.jpeg_components); break;
    case ImageFormat::Png: ok = png_decode(bytes, p.width, p.height, nullptr); break;
    case ImageFormat::Webp: ok = webp_decode(bytes, p.width, p.height, nullptr); break;
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tiff: ok = ffmpeg_decode(bytes, codec_of(p.format), p.width, p.height, nullptr); break;
    case ImageFormat::Undecodable: break;
  }
  if (!ok) return std::nullopt;
  return p;
}

float image_aspect_ratio(std::string_view bytes) {
  // Stands in when probing fails, giving an aspect of about 1.33.
  std::uint32_t w = 800, h = 600;
  if (auto p = probe_image(bytes)) {
    w = p->width;
    h = p->height;
  }
  return static_cast<float>(std::max<std::uint32_t>(w, 1)) / static_cast<float>(std::max<std::uint32_t>(h, 1));
}

Result<DecodedImage> decode_image(std::string_view bytes) {
  DecodedImage img;
  bool ok = false;
  const ImageFormat format = sniff_image_format(bytes);
  switch (format) {
    case ImageFormat::Jpeg: {
      std::vector<unsigned char> rgb;
      bool cmyk = false;
      ok = decode_jpeg(bytes, img.width, img.height, cmyk, &rgb);
      if (ok) {
        // libjpeg output has three bytes per pixel, so it is widened to four with full alpha:
        // pixel 2 moves from byte 6 to byte 8.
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
    case ImageFormat::Png: ok = png_decode(bytes, img.width, img.height, &img.rgba); break;
    case ImageFormat::Webp: ok = webp_decode(bytes, img.width, img.height, &img.rgba); break;
    case ImageFormat::Bmp:
    case ImageFormat::Gif:
    case ImageFormat::Tiff: ok = ffmpeg_decode(bytes, codec_of(format), img.width, img.height, &img.rgba); break;
    case ImageFormat::Undecodable: break;
  }
  if (!ok) return fail_text("imagem não decodificável");
  return img;
}

// image.rgba must hold width * height * 4 bytes, with rows packed without gaps, as the zero stride
// tells libpng.
Result<std::string> encode_png(const DecodedImage& image) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = image.width;
  img.height = image.height;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size; the second call writes the data.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail_text("falha ao codificar a imagem como PNG");
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    return fail_text("falha ao codificar a imagem como PNG");
  }
  // The second call stores the number of bytes actually written.
  out.resize(size);
  return out;
}

std::vector<FigureImage> load_figure_images(std::span<const std::string> names, std::span<const MediaCopy> copies) {
  std::unordered_map<std::string_view, const MediaCopy*> first;
  // emplace keeps the first copy when a name occurs twice. The keys view strings inside copies,
  // which must outlive the map.
  for (const MediaCopy& c : copies) first.emplace(c.name, &c);
  std::vector<FigureImage> figures;
  std::uint64_t number = 0;
  for (const std::string& name : names) {
    // Counted before the checks, so a figure that is skipped still uses up its number: with the
    // second of three files unreadable, the results are 1 and 3.
    ++number;
    auto it = first.find(name);
    if (it == first.end()) continue;
    auto bytes = read_file(it->second->path);
    if (!bytes) continue;
    FigureImage f;
    f.name = name;
    f.number = number;
    f.path = it->second->path;
    f.bytes = bytes->size();
    // A file that can be read but not decoded stays in the list with a pixel size of 0, and the
    // layout uses the 800 by 600 shape for it.
    if (auto p = probe_image(*bytes)) {
      f.format = p->format;
      f.pixel_width = p->width;
      f.pixel_height = p->height;
      f.cmyk = p->cmyk;
      f.jpeg_components = p->jpeg_components;
    }
    const std::uint32_t w = f.pixel_width ? f.pixel_width : 800, h = f.pixel_height ? f.pixel_height : 600;
    f.aspect = static_cast<float>(w) / static_cast<float>(h);
    figures.push_back(std::move(f));
  }
  return figures;
}

}  // namespace lav
