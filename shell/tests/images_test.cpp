// The program's own images: the stored icon and banner of the pages, and the
// icons the desktop and the Windows build take from icons/.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "shell/stored_pages.hpp"

namespace fs = std::filesystem;
using namespace lav;
using namespace lav::shell;

namespace {

// Checks image sizes by reading the header bytes of PNG, WebP and ICO data, without decoding a
// picture. The pages' images come through the same lookup that serves them, the others from the
// source tree. The byte readers do not check bounds, so whoever calls them must first make sure
// that the data is long enough.
unsigned be32(const std::string& b, std::size_t at) {
  return (unsigned(std::uint8_t(b[at])) << 24) | (unsigned(std::uint8_t(b[at + 1])) << 16) |
         (unsigned(std::uint8_t(b[at + 2])) << 8) | unsigned(std::uint8_t(b[at + 3]));
}
// Each byte goes through uint8_t because char may be signed, and 0x80 or more would otherwise
// spread ones into the upper bits. Bytes 60 05 give 0x0560, 1376.
unsigned le16(const std::string& b, std::size_t at) {
  return unsigned(std::uint8_t(b[at])) | (unsigned(std::uint8_t(b[at + 1])) << 8);
}
unsigned le24(const std::string& b, std::size_t at) { return le16(b, at) | (unsigned(std::uint8_t(b[at + 2])) << 16); }

struct Png {
  unsigned width = 0, height = 0, depth = 0, color = 0;
};

Png png_header(const std::string& b) {
  // 33 is the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13, checksum 4.
  // The data therefore starts at 16.
  EXPECT_GE(b.size(), 33u);
  EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(b.substr(12, 4), "IHDR");
  if (b.size() < 33) return {};
  return {be32(b, 16), be32(b, 20), unsigned(std::uint8_t(b[24])), unsigned(std::uint8_t(b[25]))};
}

std::pair<unsigned, unsigned> webp_size(const std::string& b) {
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return {0, 0};
  const std::string chunk = b.substr(12, 4);
  // Lossy form: 14 bits of size in each field; the top two bits are a scaling hint and are masked
  // off.
  if (chunk == "VP8 ") return {le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
  if (chunk == "VP8L") {
    // Lossless form: both sizes are packed less one, 14 bits each, so a width of 1376 is stored as
    // 1375.
    const unsigned bits = le16(b, 21) | (le16(b, 23) << 16);
    return {(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (chunk == "VP8X") return {le24(b, 24) + 1, le24(b, 27) + 1};
  return {0, 0};
}

std::string stored(const char* path) {
  const std::optional<ServedFile> f = serve_stored_file(frontend_assets(), path, "http://127.0.0.1:1", "0");
  EXPECT_TRUE(f.has_value()) << path;
  return f ? f->body : std::string();
}

std::string icon_file(const char* name) {
  // Reads at most 16 MiB. A read can succeed and still hold no file, so both levels are checked.
  auto text = read_file_within(fs::path(LAVRATO_SOURCE_DIR) / "icons" / name, 16u << 20);
  EXPECT_TRUE(text.ok() && text.value().has_value()) << name;
  return text.ok() && text.value() ? *text.value() : std::string();
}

}  // namespace

TEST(ProgramImages, StoredIconAndBanner) {
  const Png icon = png_header(stored("/icon.png"));
  EXPECT_EQ((std::vector<unsigned>{icon.width, icon.height, icon.depth, icon.color}),
            (std::vector<unsigned>{256, 256, 8, 6}));  // 8-bit RGBA
  EXPECT_EQ(webp_size(stored("/banner.webp")), std::make_pair(1376u, 317u));
}

TEST(ProgramImages, DesktopAndWindowsIcons) {
  for (const auto& [name, side] : std::vector<std::pair<const char*, unsigned>>{
           {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}}) {
    const Png p = png_header(icon_file(name));
    EXPECT_EQ((std::vector<unsigned>{p.width, p.height, p.color}), (std::vector<unsigned>{side, side, 6})) << name;
  }
  // One icon group of seven images, 16 to 256 pixels square, 32 bits each.
  const std::string ico = icon_file("icon.ico");
  // The 6-byte header and seven 16-byte entries, 118 bytes, must exist before they are indexed.
  ASSERT_GE(ico.size(), 6u + 7u * 16u);
  EXPECT_EQ((std::vector<unsigned>{le16(ico, 0), le16(ico, 2), le16(ico, 4)}), (std::vector<unsigned>{0, 1, 7}));
  std::vector<unsigned> sides;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t e = 6 + i * 16;
    // A side is stored in one byte, so 256 does not fit and is written as 0.
    const unsigned w = std::uint8_t(ico[e]) == 0 ? 256 : std::uint8_t(ico[e]);
    const unsigned h = std::uint8_t(ico[e + 1]) == 0 ? 256 : std::uint8_t(ico[e + 1]);
    EXPECT_EQ(w, h);
    EXPECT_EQ(le16(ico, e + 6), 32u) << w;
    sides.push_back(w);
  }
  EXPECT_EQ(sides, (std::vector<unsigned>{16, 24, 32, 48, 64, 128, 256}));
}
