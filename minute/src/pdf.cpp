// The PDF minute drawn with libharu.
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <hpdf_streams.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "minute/fonts.hpp"
#include "minute/image_info.hpp"
#include "minute/pdf.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/file_system.hpp"
#include "platform/fonts.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// The font shown when a character is missing from the font in use.
constexpr std::string_view kUnicodeFallbackFamily = "DejaVu Sans";

struct HaruErrors {
  HPDF_STATUS last = HPDF_OK;
};

void on_haru_error(HPDF_STATUS error, HPDF_STATUS, void* data) { static_cast<HaruErrors*>(data)->last = error; }

// WinAnsi (code page 1252) byte of a character, or 0 when it has none.
unsigned char win_ansi(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  static const std::pair<char32_t, unsigned char> table[] = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
      {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
      {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
      {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
      {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
  for (auto [u, b] : table)
    if (u == c) return b;
  return 0;
}

// One font of the document: a standard font (WinAnsi bytes) or an embedded
// TrueType font (UTF-8, with the characters its file holds).
struct LoadedFont {
  HPDF_Font font = nullptr;
  bool standard = true;
  const platform::FontCharset* charset = nullptr;

  bool covers(char32_t c) const { return standard ? win_ansi(c) != 0 : (charset && charset->has(c)); }
};

// A run of text in one font, in that font's encoding.
struct Segment {
  HPDF_Font font;
  std::string bytes;
};

constexpr std::size_t kIoBlock = std::size_t{1} << 20;

// libharu's reading of a stream, in its own terms: a failure is recorded
// with the stream's error.
HPDF_STATUS stream_failure(HPDF_Stream stream) { return HPDF_SetError(stream->error, HPDF_FILE_IO_ERROR, 0); }

// The bytes of one picture, handed to libharu only while the document is
// written, one picture after the other, so that no picture waits in memory
// for the others: a JPEG goes from its copy in "acervo" as it lies, block by
// block; any other image is decoded then and its RGB pixels (over white)
// handed over and dropped.
class PictureSource {
 public:
  enum class Kind { Jpeg, Pixels };
  PictureSource(fs::path path, Kind kind, std::uint64_t size, std::uint32_t width, std::uint32_t height)
      : path_(std::move(path)), kind_(kind), size_(size), width_(width), height_(height) {}

  // A stream of libharu's that reads through this source.
  HPDF_Stream stream(HPDF_MMgr mmgr) { return HPDF_CallbackReader_New(mmgr, read_fn, seek_fn, tell_fn, size_fn, this); }

  // Why the picture could not be read, once libharu failed on it.
  const std::optional<Error>& error() const { return error_; }

 private:
  static PictureSource& of(HPDF_Stream s) { return *static_cast<PictureSource*>(s->attr); }

  static HPDF_STATUS read_fn(HPDF_Stream s, HPDF_BYTE* buf, HPDF_UINT* size) {
    PictureSource& self = of(s);
    auto got = self.fill(reinterpret_cast<char*>(buf), *size);
    if (!got) {
      self.error_ = std::move(got).error();
      self.finish();
      *size = 0;
      return stream_failure(s);
    }
    const bool short_read = *got < *size;
    *size = static_cast<HPDF_UINT>(*got);
    if (!short_read) return HPDF_OK;
    self.finish();
    return HPDF_STREAM_EOF;
  }

  // libharu only goes back to the start, before it reads.
  static HPDF_STATUS seek_fn(HPDF_Stream s, HPDF_INT pos, HPDF_WhenceMode mode) {
    if (pos != 0 || mode != HPDF_SEEK_SET) return HPDF_SetError(s->error, HPDF_INVALID_OPERATION, 0);
    of(s).finish();
    return HPDF_OK;
  }
  static HPDF_INT32 tell_fn(HPDF_Stream s) { return static_cast<HPDF_INT32>(of(s).position_); }
  static HPDF_UINT32 size_fn(HPDF_Stream s) { return static_cast<HPDF_UINT32>(of(s).size_); }

  Status start() {
    started_ = true;
    position_ = 0;
    if (kind_ == Kind::Jpeg) {
      LAV_TRY(fd, platform::file_system().open_read(nullptr, path_, platform::Links::Follow));
      fd_ = std::move(fd);
      block_.resize(kIoBlock);
      block_at_ = block_len_ = 0;
      return {};
    }
    LAV_TRY(bytes, read_file(path_));
    auto decoded = decode_image(bytes);
    std::string().swap(bytes);
    const std::size_t count = std::size_t{width_} * height_;
    if (!decoded || decoded->width != width_ || decoded->height != height_) {
      // Undecodable after all: a white picture, as blank as none.
      pixels_.assign(count * 3, 255);
      return {};
    }
    // RGB over white, made in place of the RGBA pixels.
    pixels_ = std::move(decoded->rgba);
    for (std::size_t p = 0, q = 0; p < count * 4; p += 4, q += 3) {
      const unsigned a = pixels_[p + 3];
      for (int k = 0; k < 3; ++k)
        pixels_[q + k] = static_cast<unsigned char>((pixels_[p + k] * a + 255 * (255 - a) + 127) / 255);
    }
    pixels_.resize(count * 3);
    return {};
  }

  Result<std::size_t> fill(char* out, std::size_t n) {
    if (!started_) LAV_TRY_STATUS(start());
    std::size_t done = 0;
    if (kind_ == Kind::Pixels) {
      done = std::min(n, pixels_.size() - static_cast<std::size_t>(position_));
      std::memcpy(out, pixels_.data() + position_, done);
    } else {
      while (done < n && fd_.valid()) {
        if (block_at_ == block_len_) {
          LAV_TRY(got, platform::file_system().read(fd_, block_.data(), block_.size()));
          if (got == 0) break;
          block_at_ = 0;
          block_len_ = got;
        }
        const std::size_t take = std::min(n - done, block_len_ - block_at_);
        std::memcpy(out + done, block_.data() + block_at_, take);
        block_at_ += take;
        done += take;
      }
    }
    position_ += done;
    return done;
  }

  // Drops what the reading holds; a later read starts again.
  void finish() {
    started_ = false;
    fd_.reset();
    std::vector<char>().swap(block_);
    std::vector<unsigned char>().swap(pixels_);
  }

  fs::path path_;
  Kind kind_;
  std::uint64_t size_;
  std::uint32_t width_, height_;
  bool started_ = false;
  std::uint64_t position_ = 0;
  UniqueFd fd_;
  std::vector<char> block_;
  std::size_t block_at_ = 0, block_len_ = 0;
  std::vector<unsigned char> pixels_;
  std::optional<Error> error_;
};

// The document's bytes on their way into the file, gathered into large
// blocks and written through the program's file layer.
class FileSink {
 public:
  FileSink(platform::FileSystem& disk, const UniqueFd& fd) : disk_(disk), fd_(fd) { block_.reserve(kIoBlock); }

  HPDF_Stream stream(HPDF_MMgr mmgr) { return HPDF_CallbackWriter_New(mmgr, write_fn, this); }

  // What is still gathered, written out; the first failure of any write.
  Status flush() {
    if (!error_ && !block_.empty()) {
      if (Status put = disk_.write_all(fd_, block_); !put) error_ = std::move(put).error();
      block_.clear();
    }
    if (error_) return fail(*error_);
    return {};
  }

 private:
  static HPDF_STATUS write_fn(HPDF_Stream s, const HPDF_BYTE* ptr, HPDF_UINT size) {
    FileSink& self = *static_cast<FileSink*>(s->attr);
    if (self.error_) return stream_failure(s);
    self.block_.append(reinterpret_cast<const char*>(ptr), size);
    if (self.block_.size() >= kIoBlock && !self.flush()) return stream_failure(s);
    return HPDF_OK;
  }

  platform::FileSystem& disk_;
  const UniqueFd& fd_;
  std::string block_;
  std::optional<Error> error_;
};

class HaruCanvas final : public PdfCanvas {
 public:
  HaruCanvas() : pdf_(HPDF_New(on_haru_error, &errors_)) {
    if (!pdf_) return;
    HPDF_SetCompressionMode(pdf_, HPDF_COMP_ALL);
    HPDF_UseUTFEncodings(pdf_);
    HPDF_SetInfoAttr(pdf_, HPDF_INFO_TITLE, "Minuta");
    HPDF_SetInfoAttr(pdf_, HPDF_INFO_CREATOR, "Lavrato");
    fonts_installed_ = scan_installed_fonts();
  }
  ~HaruCanvas() override {
    if (pdf_) HPDF_Free(pdf_);
  }
  HaruCanvas(const HaruCanvas&) = delete;
  HaruCanvas& operator=(const HaruCanvas&) = delete;

  bool ok() const { return pdf_ != nullptr; }

  // The font of the family in the style: its installed file embedded, else
  // the standard font of its kind.
  Result<LoadedFont> load_pdf_fonts(std::string_view family, bool bold, bool italic) {
    if (auto file = find_font_in(fonts_installed_, family, bold, italic)) {
      if (auto f = embed(*file)) return *f;
    }
    const std::string name = standard_font_name(family, bold, italic);
    HPDF_Font f = HPDF_GetFont(pdf_, name.c_str(), "WinAnsiEncoding");
    if (!f) return fail(haru_error("falha ao carregar a fonte " + name));
    return LoadedFont{f, true, nullptr};
  }

  Status load_slots(std::string_view family) {
    for (int i = 0; i < 4; ++i) {
      LAV_TRY(f, load_pdf_fonts(family, (i & 1) != 0, (i & 2) != 0));
      slots_[i] = f;
    }
    return {};
  }

  // The first libharu failure while drawing; once one happened nothing more
  // is drawn and the minute is not written.
  Status status() const {
    if (failure_) return fail(*failure_);
    return {};
  }

  void new_page(float w_mm, float h_mm) override {
    if (failure_) return;
    end_text();
    page_ = HPDF_AddPage(pdf_);
    if (!page_) return note_failure("falha ao criar uma página do PDF");
    check(HPDF_Page_SetWidth(page_, w_mm * kPtPerMm)) && check(HPDF_Page_SetHeight(page_, h_mm * kPtPerMm));
  }

  float text_width_mm(std::string_view text, int font, float size_pt) override {
    if (failure_) return 0;
    float pt = 0;
    for (const Segment& s : segments(text, font)) pt += segment_width_pt(s, size_pt);
    return pt / kPtPerMm;
  }

  // Consecutive texts of a page share one text object, and the font is set
  // only when it changes: each piece is still placed where the layout puts
  // it.
  void text(float x_mm, float y_mm, std::string_view text, int font, float size_pt) override {
    if (!drawing()) return;
    float x = x_mm * kPtPerMm;
    const float y = y_mm * kPtPerMm;
    if (!in_text_) {
      if (!check(HPDF_Page_BeginText(page_))) return;
      in_text_ = true;
    }
    for (const Segment& s : segments(text, font)) {
      if (s.bytes.empty()) continue;
      if (s.font != text_font_ || size_pt != text_size_) {
        if (!check(HPDF_Page_SetFontAndSize(page_, s.font, size_pt))) return;
        text_font_ = s.font;
        text_size_ = size_pt;
      }
      if (!check(HPDF_Page_TextOut(page_, x, y, s.bytes.c_str()))) return;
      x += segment_width_pt(s, size_pt);
    }
  }

  bool picture(const FigureImage& figure, float x_mm, float y_mm, float w_mm, float h_mm) override {
    if (!drawing() || figure.format == ImageFormat::Undecodable) return false;
    end_text();
    HPDF_Image image = image_of(figure);
    if (!image) return false;
    return check(HPDF_Page_DrawImage(page_, image, x_mm * kPtPerMm, y_mm * kPtPerMm, w_mm * kPtPerMm, h_mm * kPtPerMm));
  }

  void frame(float x_mm, float y_mm, float w_mm, float h_mm) override {
    if (!drawing()) return;
    end_text();
    const float x0 = x_mm * kPtPerMm, y0 = y_mm * kPtPerMm;
    const float x1 = (x_mm + w_mm) * kPtPerMm, y1 = (y_mm + h_mm) * kPtPerMm;
    check(HPDF_Page_SetLineWidth(page_, 0.6f)) && check(HPDF_Page_SetGrayStroke(page_, 0.4f)) &&
        check(HPDF_Page_MoveTo(page_, x0, y0)) && check(HPDF_Page_LineTo(page_, x1, y0)) &&
        check(HPDF_Page_LineTo(page_, x1, y1)) && check(HPDF_Page_LineTo(page_, x0, y1)) &&
        check(HPDF_Page_ClosePathStroke(page_));
  }

  // libharu writes the document straight into the file, through the
  // program's own file access, so that a failed write tells why (a full
  // disk, with the system's text) as every other file the program writes;
  // the pictures are read from their copies as they are written.
  Status save(const fs::path& path) {
    end_text();
    if (failure_) return fail(*failure_);
    if (!write_to_unicode_maps()) return fail(haru_error("falha ao gravar o PDF"));
    auto& disk = platform::file_system();
    auto written = [](Error e) { return Error{"falha ao gravar o PDF: " + e.text}; };
    auto fd = disk.open_write(nullptr, path);
    if (!fd) return fail(written(std::move(fd).error()));
    FileSink sink(disk, *fd);
    HPDF_Stream out = sink.stream(pdf_->mmgr);
    if (!out) return fail(haru_error("falha ao gravar o PDF"));
    // The document's own stream is where libharu saves to.
    if (pdf_->stream) HPDF_Stream_Free(pdf_->stream);
    pdf_->stream = out;
    errors_.last = HPDF_OK;
    const HPDF_STATUS saved = HPDF_SaveToStream(pdf_);
    HPDF_Stream_Free(pdf_->stream);
    pdf_->stream = nullptr;
    if (Status flushed = sink.flush(); !flushed) return fail(written(std::move(flushed).error()));
    for (const auto& source : pictures_)
      if (source->error()) return fail(written(*source->error()));
    if (saved != HPDF_OK || errors_.last != HPDF_OK) return fail(haru_error("falha ao gravar o PDF"));
    if (Status closed = disk.close(std::move(*fd)); !closed) return fail(written(std::move(closed).error()));
    return {};
  }

 private:
  bool drawing() const { return !failure_ && page_; }

  // Closes the page's open text object, before graphics or a new page.
  void end_text() {
    if (!in_text_) return;
    in_text_ = false;
    text_font_ = nullptr;
    if (!failure_ && page_) check(HPDF_Page_EndText(page_));
  }

  // libharu writes the ToUnicode map of an embedded font as a CID range
  // over every code, which readers cannot use; the codes it writes are the
  // characters' UTF-16 units, so each font gets a map of the characters it
  // drew (none for a font loaded but not drawn with), each to itself.
  bool write_to_unicode_maps() {
    for (const auto& [file, loaded] : embedded_) {
      if (!loaded) continue;
      const HPDF_Font font = loaded->font;
      const std::set<char32_t>& chars = used_[font];
      auto* dict = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(font, "ToUnicode", HPDF_OCLASS_DICT));
      if (!dict || !dict->stream) return false;
      std::vector<char32_t> codes;
      for (char32_t c : chars)
        if (c <= 0xFFFF && (c < 0xD800 || c > 0xDFFF)) codes.push_back(c);
      std::string map =
          "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
      for (std::size_t i = 0; i < codes.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, codes.size() - i);
        map += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k) {
          char line[32];
          std::snprintf(line, sizeof line, "<%04X> <%04X>\n", static_cast<unsigned>(codes[k]),
                        static_cast<unsigned>(codes[k]));
          map += line;
        }
        map += "endbfchar\n";
      }
      map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
      HPDF_MemStream_FreeData(dict->stream);
      if (HPDF_Stream_WriteStr(dict->stream, map.c_str()) != HPDF_OK) return false;
    }
    return true;
  }

  void note_failure(const char* what) {
    if (!failure_) failure_ = haru_error(what);
  }

  bool check(HPDF_STATUS s) {
    if (s == HPDF_OK && errors_.last == HPDF_OK) return true;
    if (errors_.last == HPDF_OK) errors_.last = s;
    note_failure("falha ao desenhar o PDF");
    return false;
  }

  Error haru_error(const std::string& what) {
    char code[16];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(errors_.last));
    return Error{what + " (libharu " + code + ")"};
  }

  std::optional<LoadedFont> embed(const fs::path& file) {
    auto it = embedded_.find(file);
    if (it != embedded_.end()) return it->second;
    std::optional<LoadedFont> result;
    auto charset = platform::FontCharset::of_file(file);
    const char* name = charset ? HPDF_LoadTTFontFromFile(pdf_, file.c_str(), HPDF_TRUE) : nullptr;
    HPDF_Font f = name ? HPDF_GetFont(pdf_, name, "UTF-8") : nullptr;
    if (f) {
      charsets_.push_back(std::move(charset));
      result = LoadedFont{f, false, charsets_.back().get()};
    } else {
      HPDF_ResetError(pdf_);
      errors_.last = HPDF_OK;
    }
    embedded_.emplace(file, result);
    return result;
  }

  // A font that holds `c`, in the slot's style: the Unicode fallback family
  // first, then any installed TrueType file that has it.
  std::optional<LoadedFont> fallback_for(char32_t c, int slot) {
    if (auto file = find_font_in(fonts_installed_, kUnicodeFallbackFamily, (slot & 1) != 0, (slot & 2) != 0)) {
      if (auto f = embed(*file); f && f->covers(c)) return f;
    }
    auto known = covering_.find(c);
    if (known == covering_.end()) known = covering_.emplace(c, platform::font_files_covering(c)).first;
    for (const fs::path& file : known->second) {
      if (auto f = embed(file); f && f->covers(c)) return f;
    }
    return std::nullopt;
  }

  static void append_encoded(std::string& out, const LoadedFont& f, char32_t c) {
    if (f.standard) {
      out.push_back(static_cast<char>(win_ansi(c)));
    } else {
      append_utf8(out, c);
    }
  }

  // The text cut into runs of one font each. Control characters are left
  // out; a character no installed font holds is written as its code
  // ("[U+4E2D]") so that nothing of the text disappears.
  std::vector<Segment> segments(std::string_view text, int slot) {
    const LoadedFont& primary = slots_[slot];
    std::vector<Segment> out;
    auto put = [&](const LoadedFont& f, char32_t c) {
      if (out.empty() || out.back().font != f.font) out.push_back({f.font, {}});
      append_encoded(out.back().bytes, f, c);
      if (!f.standard) used_[f.font].insert(c);
    };
    std::size_t i = 0;
    while (i < text.size()) {
      char32_t c = next_code_point(text, i);
      if (c == '\t') c = ' ';
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
      if (primary.covers(c)) {
        put(primary, c);
      } else if (auto f = fallback_for(c, slot)) {
        put(*f, c);
      } else {
        char code[16];
        std::snprintf(code, sizeof code, "[U+%04X]", static_cast<unsigned>(c));
        for (const char* p = code; *p; ++p) put(primary, static_cast<unsigned char>(*p));
      }
    }
    return out;
  }

  // libharu measures at most 65,533 characters in one call: longer runs
  // are measured in pieces, cut between characters.
  float segment_width_pt(const Segment& s, float size_pt) {
    constexpr std::size_t kPiece = 4096;
    const auto* bytes = reinterpret_cast<const HPDF_BYTE*>(s.bytes.data());
    double width = 0;
    for (std::size_t at = 0; at < s.bytes.size();) {
      std::size_t end = std::min(s.bytes.size(), at + kPiece);
      while (end < s.bytes.size() && (static_cast<unsigned char>(s.bytes[end]) & 0xC0) == 0x80) ++end;
      const HPDF_TextWidth w = HPDF_Font_TextWidth(s.font, bytes + at, static_cast<HPDF_UINT>(end - at));
      if (errors_.last != HPDF_OK) {
        note_failure("falha ao medir o texto do PDF");
        return 0;
      }
      width += w.width;
      at = end;
    }
    return static_cast<float>(width * size_pt / 1000.0);
  }

  // The image of a figure, its bytes left on the disk until the document
  // is written: a JPEG that may pass through goes in unchanged, any other
  // image as decoded RGB over white; sizes and colours come from the probe.
  HPDF_Image image_of(const FigureImage& figure) {
    if (figure.pixel_width == 0 || figure.pixel_height == 0) return nullptr;
    const bool jpeg = figure.format == ImageFormat::Jpeg && !figure.cmyk && figure.jpeg_components != 0;
    HPDF_Image img = HPDF_DictStream_New(pdf_->mmgr, pdf_->xref);
    if (!img) return nullptr;
    img->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    img->filter = jpeg ? HPDF_STREAM_FILTER_DCT_DECODE : HPDF_STREAM_FILTER_FLATE_DECODE;
    const char* colours = jpeg && figure.jpeg_components == 1 ? "DeviceGray" : "DeviceRGB";
    const bool made = HPDF_Dict_AddName(img, "Type", "XObject") == HPDF_OK &&
                      HPDF_Dict_AddName(img, "Subtype", "Image") == HPDF_OK &&
                      HPDF_Dict_AddName(img, "ColorSpace", colours) == HPDF_OK &&
                      HPDF_Dict_AddNumber(img, "Width", static_cast<HPDF_INT32>(figure.pixel_width)) == HPDF_OK &&
                      HPDF_Dict_AddNumber(img, "Height", static_cast<HPDF_INT32>(figure.pixel_height)) == HPDF_OK &&
                      HPDF_Dict_AddNumber(img, "BitsPerComponent", 8) == HPDF_OK;
    const std::uint64_t size =
        jpeg ? figure.bytes : std::uint64_t{figure.pixel_width} * figure.pixel_height * 3;
    if (!made || !read_from(img, figure.path, jpeg ? PictureSource::Kind::Jpeg : PictureSource::Kind::Pixels, size,
                            figure.pixel_width, figure.pixel_height)) {
      HPDF_ResetError(pdf_);
      errors_.last = HPDF_OK;
      return nullptr;
    }
    return img;
  }

  // The image's stream replaced by one that reads the picture's source.
  bool read_from(HPDF_Image img, const fs::path& path, PictureSource::Kind kind, std::uint64_t size,
                 std::uint32_t width, std::uint32_t height) {
    auto source = std::make_unique<PictureSource>(path, kind, size, width, height);
    HPDF_Stream stream = source->stream(pdf_->mmgr);
    if (!stream) return false;
    HPDF_Stream_Free(img->stream);
    img->stream = stream;
    pictures_.push_back(std::move(source));
    return true;
  }

  HaruErrors errors_;
  std::optional<Error> failure_;
  HPDF_Doc pdf_ = nullptr;
  HPDF_Page page_ = nullptr;
  bool in_text_ = false;  // a text object of the page is open
  HPDF_Font text_font_ = nullptr;
  float text_size_ = 0;
  std::vector<InstalledFont> fonts_installed_;
  LoadedFont slots_[4];
  std::map<fs::path, std::optional<LoadedFont>> embedded_;
  std::vector<std::unique_ptr<platform::FontCharset>> charsets_;
  std::map<char32_t, std::vector<fs::path>> covering_;
  std::map<HPDF_Font, std::set<char32_t>> used_;  // characters drawn, by embedded font
  std::vector<std::unique_ptr<PictureSource>> pictures_;  // read by libharu until it is freed
};

}  // namespace

Result<fs::path> write_minute_pdf(const MinuteContent& c) {
  const std::vector<FigureImage> figures = load_figure_images(c.images.names(), c.copies);
  HaruCanvas canvas;
  if (!canvas.ok()) return fail_text("falha ao criar o PDF");
  LAV_TRY_STATUS(canvas.load_slots(c.style.font_family));
  lay_out_minute(canvas, c, figures);
  LAV_TRY_STATUS(canvas.status());
  const fs::path target = c.folder / "minuta.pdf";
  LAV_TRY_STATUS(replace_file(target, [&](const fs::path& temp) { return canvas.save(temp); }));
  return target;
}

}  // namespace lav
