#pragma once
// Decoding of the figure images (JPEG, PNG, WebP with their own libraries;
// BMP, GIF and TIFF through FFmpeg's image decoders), recognised by their
// content, never by the file name. Exported media are untrusted: an image
// whose stated pixel count exceeds the cap, or whose bytes do not decode,
// counts as undecodable and is laid out as 4:3 without a picture. The cap
// is checked on the size the header states, before any pixel is decoded.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "minute/figure_grid.hpp"
#include "minute/manifest.hpp"
#include "platform/result.hpp"

namespace lav {

// Most pixels an image may state (RGBA: 4 bytes each when decoded).
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;
// Most working memory the JPEG decoder may take beside the output rows
// (progressive images buffer their coefficients).
inline constexpr long kMaxJpegDecoderBytes = 384L << 20;

// The format the leading bytes announce (not yet validated).
ImageFormat sniff_image_format(std::string_view bytes) noexcept;

struct ImageProbe {
  ImageFormat format = ImageFormat::Undecodable;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool cmyk = false;  // a CMYK or YCCK JPEG
  // A JPEG documents may carry as it is (8-bit samples, Huffman coding):
  // its components, 1 (grey) or 3 (colour); else 0.
  std::uint8_t jpeg_components = 0;
};

// Checks an image and learns its size: JPEGs from their headers (read up to
// the first scan, no pixel decoded), the other formats by decoding them
// once; absent when it does not read or exceeds the cap.
std::optional<ImageProbe> probe_image(std::string_view bytes);

// Width / height of the decoded image, max(w, 1) / max(h, 1); 800 x 600
// when the bytes do not decode. Never fails.
float image_aspect_ratio(std::string_view bytes);

// 8-bit RGBA pixels, row by row.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;
};

// Full decode of an image of any known format within the pixel cap;
// CMYK and YCCK JPEGs are converted to RGB.
Result<DecodedImage> decode_image(std::string_view bytes);

// PNG file bytes of the pixels (RGBA, 8-bit).
Result<std::string> encode_png(const DecodedImage& image);

// The figures of chapter 2: for each ImageList name in order (numbered from
// 1, every name counted), the first copy of exactly that name, probed once;
// names without a copy, or whose copy cannot be read, are left out. The
// bytes are not kept: the writers read them again when they draw.
std::vector<FigureImage> load_figure_images(std::span<const std::string> names, std::span<const MediaCopy> copies);

}  // namespace lav
