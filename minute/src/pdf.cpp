// The PDF minute drawn with libharu.
#include <hpdf.h>
#include <hpdf_objects.h>
#include <hpdf_streams.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "minute/docx.hpp"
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

  void text(float x_mm, float y_mm, std::string_view text, int font, float size_pt) override {
    if (!drawing()) return;
    float x = x_mm * kPtPerMm;
    const float y = y_mm * kPtPerMm;
    if (!check(HPDF_Page_BeginText(page_))) return;
    for (const Segment& s : segments(text, font)) {
      if (s.bytes.empty()) continue;
      if (!check(HPDF_Page_SetFontAndSize(page_, s.font, size_pt)) || !check(HPDF_Page_TextOut(page_, x, y, s.bytes.c_str())))
        return;
      x += segment_width_pt(s, size_pt);
    }
    check(HPDF_Page_EndText(page_));
  }

  bool picture(const FigureImage& figure, float x_mm, float y_mm, float w_mm, float h_mm) override {
    if (!drawing() || figure.format == ImageFormat::Undecodable) return false;
    HPDF_Image image = load_image(figure);
    if (!image) return false;
    return check(HPDF_Page_DrawImage(page_, image, x_mm * kPtPerMm, y_mm * kPtPerMm, w_mm * kPtPerMm, h_mm * kPtPerMm));
  }

  void frame(float x_mm, float y_mm, float w_mm, float h_mm) override {
    if (!drawing()) return;
    const float x0 = x_mm * kPtPerMm, y0 = y_mm * kPtPerMm;
    const float x1 = (x_mm + w_mm) * kPtPerMm, y1 = (y_mm + h_mm) * kPtPerMm;
    check(HPDF_Page_SetLineWidth(page_, 0.6f)) && check(HPDF_Page_SetGrayStroke(page_, 0.4f)) &&
        check(HPDF_Page_MoveTo(page_, x0, y0)) && check(HPDF_Page_LineTo(page_, x1, y0)) &&
        check(HPDF_Page_LineTo(page_, x1, y1)) && check(HPDF_Page_LineTo(page_, x0, y1)) &&
        check(HPDF_Page_ClosePathStroke(page_));
  }

  // libharu lays the document out in memory; the file is written through
  // the program's own file access, so that a failed write tells why (a full
  // disk, with the system's text) as every other file the program writes.
  Status save(const fs::path& path) {
    if (!write_to_unicode_maps()) return fail(haru_error("falha ao gravar o PDF"));
    errors_.last = HPDF_OK;
    if (HPDF_SaveToStream(pdf_) != HPDF_OK || errors_.last != HPDF_OK) return fail(haru_error("falha ao gravar o PDF"));
    auto& disk = platform::file_system();
    auto written = [](Error e) { return Error{"falha ao gravar o PDF: " + e.text}; };
    auto fd = disk.open_write(nullptr, path);
    if (!fd) return fail(written(std::move(fd).error()));
    std::vector<char> block(std::size_t{1} << 16);
    for (;;) {
      auto n = static_cast<HPDF_UINT32>(block.size());
      const HPDF_STATUS read = HPDF_ReadFromStream(pdf_, reinterpret_cast<HPDF_BYTE*>(block.data()), &n);
      if (read != HPDF_OK && read != HPDF_STREAM_EOF) return fail(haru_error("falha ao gravar o PDF"));
      if (n > 0)
        if (Status put = disk.write_all(*fd, std::string_view(block.data(), n)); !put)
          return fail(written(std::move(put).error()));
      if (read == HPDF_STREAM_EOF || n == 0) break;
    }
    // The end of the stream is reported as an error; it is none.
    HPDF_ResetError(pdf_);
    errors_.last = HPDF_OK;
    if (Status closed = disk.close(std::move(*fd)); !closed) return fail(written(std::move(closed).error()));
    return {};
  }

 private:
  bool drawing() const { return !failure_ && page_; }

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

  // The figure's bytes are read here, one figure at a time: JPEG passes
  // through unchanged (CMYK and YCCK excepted), other formats go in as
  // decoded RGB over white.
  HPDF_Image load_image(const FigureImage& figure) {
    auto bytes = read_file(figure.path);
    if (!bytes) return nullptr;
    if (figure.format == ImageFormat::Jpeg && !figure.cmyk) {
      HPDF_Image img = HPDF_LoadJpegImageFromMem(pdf_, reinterpret_cast<const HPDF_BYTE*>(bytes->data()),
                                                 static_cast<HPDF_UINT>(bytes->size()));
      if (img) return img;
      HPDF_ResetError(pdf_);
      errors_.last = HPDF_OK;
    }
    auto decoded = decode_image(*bytes);
    if (!decoded) return nullptr;
    std::string().swap(*bytes);
    std::vector<HPDF_BYTE> rgb(std::size_t{decoded->width} * decoded->height * 3);
    const auto& px = decoded->rgba;
    for (std::size_t p = 0, q = 0; p < px.size(); p += 4, q += 3) {
      const unsigned a = px[p + 3];
      for (int k = 0; k < 3; ++k) rgb[q + k] = static_cast<HPDF_BYTE>((px[p + k] * a + 255 * (255 - a) + 127) / 255);
    }
    HPDF_Image img = HPDF_LoadRawImageFromMem(pdf_, rgb.data(), decoded->width, decoded->height, HPDF_CS_DEVICE_RGB, 8);
    if (!img) {
      HPDF_ResetError(pdf_);
      errors_.last = HPDF_OK;
    }
    return img;
  }

  HaruErrors errors_;
  std::optional<Error> failure_;
  HPDF_Doc pdf_ = nullptr;
  HPDF_Page page_ = nullptr;
  std::vector<InstalledFont> fonts_installed_;
  LoadedFont slots_[4];
  std::map<fs::path, std::optional<LoadedFont>> embedded_;
  std::vector<std::unique_ptr<platform::FontCharset>> charsets_;
  std::map<char32_t, std::vector<fs::path>> covering_;
  std::map<HPDF_Font, std::set<char32_t>> used_;  // characters drawn, by embedded font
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
