#pragma once
// Decoding of the figure images (JPEG, PNG, WebP), recognised by their
// content, never by the file name. Exported media are untrusted: an image
// whose pixel count exceeds the cap, or whose bytes do not decode, counts
// as undecodable and is laid out as 4:3 without a picture.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/figure_grid.hpp"
#include "core/manifest.hpp"
#include "core/result.hpp"

namespace lav {

// Most pixels decoded into memory for one image (RGBA: 4 bytes each).
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;
// JPEGs are checked at 1/8 scale, so their stated size may be larger.
inline constexpr std::uint64_t kMaxJpegPixels = 64 * kMaxImagePixels;

// The format the leading bytes announce (not yet validated).
ImageFormat sniff_image_format(std::string_view bytes) noexcept;

struct ImageProbe {
  ImageFormat format = ImageFormat::undecodable;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes the whole image once (JPEGs at 1/8 scale) to check it and learn
// its size; absent when it does not decode or exceeds the cap.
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

// Full decode of a JPEG, PNG or WebP image within the pixel cap.
Result<DecodedImage> decode_image(std::string_view bytes);

// PNG file bytes of the pixels (RGBA, 8-bit).
Result<std::string> encode_png(const DecodedImage& image);

// The figures of chapter 2: for each ImageList name in order (numbered from
// 1, every name counted), the first copy of exactly that name, probed once;
// names without a copy, or whose copy cannot be read, are left out. The
// bytes are not kept: the writers read them again when they draw.
std::vector<FigureImage> load_figure_images(std::span<const std::string> names, std::span<const MediaCopy> copies);

}  // namespace lav
