// The PDF minute drawn with libharu.
#include <hpdf.h>

#include <cstdio>
#include <map>
#include <memory>

#include "app/docx.hpp"
#include "app/fonts.hpp"
#include "app/image_info.hpp"
#include "app/pdf.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/fontconfig.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// The font shown when a character is missing from the font in use.
constexpr std::string_view kUnicodeFallbackFamily = "DejaVu Sans";

// Holds the last code libharu reported. The handler returns normally, so the failing call comes
// back with a null or an error status and its caller decides what to do.
struct HaruErrors {
  HPDF_STATUS last = HPDF_OK;
};

void on_haru_error(HPDF_STATUS error, HPDF_STATUS, void* data) { static_cast<HaruErrors*>(data)->last = error; }

// WinAnsi (code page 1252) byte of a character, or 0 when it has none.
unsigned char win_ansi(char32_t c) {
  // In these two ranges the byte equals the code point. The table holds the characters that code
  // page 1252 puts between 0x80 and 0x9F, so U+20AC becomes 0x80.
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
  // Not owned: it points into HaruCanvas::charsets_ and stays null for a standard font.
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
  // Null from HPDF_New leaves the object without a document; ok() must be asked before anything
  // else is called.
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
  // libharu keeps the address of errors_ for its handler, and the destructor frees the document,
  // so a copy would break both.
  HaruCanvas(const HaruCanvas&) = delete;
  HaruCanvas& operator=(const HaruCanvas&) = delete;

  bool ok() const { return pdf_ != nullptr; }

  // The font of the family in the style: its installed file embedded, else
  // the standard font of its kind.
  Result<LoadedFont> load_pdf_fonts(std::string_view family, bool bold, bool italic) {
    if (auto file = find_font_in(fonts_installed_, family, bold, italic)) {
      // An installed file that cannot be embedded is no error; the standard font below takes over.
      if (auto f = embed(*file)) return *f;
    }
    const std::string name = standard_font_name(family, bold, italic);
    // This encoding must match win_ansi(), which makes the bytes for standard fonts.
    HPDF_Font f = HPDF_GetFont(pdf_, name.c_str(), "WinAnsiEncoding");
    if (!f) return fail(haru_error("falha ao carregar a fonte " + name));
    return LoadedFont{f, true, nullptr};
  }

  // Bit 0 of the slot is bold and bit 1 italic, so slot 3 is bold italic. font_of in the layout
  // code numbers its slots the same way. This has to run before any text is measured or drawn.
  Status load_slots(std::string_view family) {
    for (int i = 0; i < 4; ++i) {
      LAV_TRY(f, load_pdf_fonts(family, (i & 1) != 0, (i & 2) != 0));
      slots_[i] = f;
    }
    return {};
  }

  // From here on all drawing goes to the new page; page_ is null until the first call.
  void new_page(float w_mm, float h_mm) override {
    page_ = HPDF_AddPage(pdf_);
    HPDF_Page_SetWidth(page_, w_mm * kPtPerMm);
    HPDF_Page_SetHeight(page_, h_mm * kPtPerMm);
  }

  // Measures the same segments that text() draws, so characters from fallback fonts count with
  // their own widths.
  float text_width_mm(std::string_view text, int font, float size_pt) override {
    float pt = 0;
    for (const Segment& s : segments(text, font)) pt += segment_width_pt(s, size_pt);
    return pt / kPtPerMm;
  }

  // The canvas takes millimetres from the lower left corner of the page, and y is the baseline. x
  // moves on by the width of each segment, so a change of font within the text leaves no gap.
  void text(float x_mm, float y_mm, std::string_view text, int font, float size_pt) override {
    float x = x_mm * kPtPerMm;
    const float y = y_mm * kPtPerMm;
    HPDF_Page_BeginText(page_);
    for (const Segment& s : segments(text, font)) {
      if (s.bytes.empty()) continue;
      HPDF_Page_SetFontAndSize(page_, s.font, size_pt);
      HPDF_Page_TextOut(page_, x, y, s.bytes.c_str());
      x += segment_width_pt(s, size_pt);
    }
    HPDF_Page_EndText(page_);
  }

  // False means that nothing was drawn and the document is still usable, because load_image clears
  // the libharu errors it meets.
  bool picture(const FigureImage& figure, float x_mm, float y_mm, float w_mm, float h_mm) override {
    if (figure.format == ImageFormat::undecodable) return false;
    HPDF_Image image = load_image(figure);
    if (!image) return false;
    HPDF_Page_DrawImage(page_, image, x_mm * kPtPerMm, y_mm * kPtPerMm, w_mm * kPtPerMm, h_mm * kPtPerMm);
    return true;
  }

  void frame(float x_mm, float y_mm, float w_mm, float h_mm) override {
    HPDF_Page_SetLineWidth(page_, 0.6f);
    HPDF_Page_SetGrayStroke(page_, 0.4f);
    const float x0 = x_mm * kPtPerMm, y0 = y_mm * kPtPerMm;
    const float x1 = (x_mm + w_mm) * kPtPerMm, y1 = (y_mm + h_mm) * kPtPerMm;
    HPDF_Page_MoveTo(page_, x0, y0);
    HPDF_Page_LineTo(page_, x1, y0);
    HPDF_Page_LineTo(page_, x1, y1);
    HPDF_Page_LineTo(page_, x0, y1);
    HPDF_Page_ClosePathStroke(page_);
  }

  Status save(const fs::path& path) {
    // Cleared so that the code in the message belongs to the save and not to an earlier call.
    errors_.last = HPDF_OK;
    if (HPDF_SaveToFile(pdf_, path.c_str()) != HPDF_OK || errors_.last != HPDF_OK) {
      return fail(haru_error("falha ao gravar o PDF"));
    }
    return {};
  }

 private:
  Error haru_error(const std::string& what) {
    char code[16];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(errors_.last));
    return Error{what + " (libharu " + code + ")"};
  }

  // Loads each file at most once. Failures are kept as well, as an empty entry, so a bad file is
  // not tried again for each character.
  std::optional<LoadedFont> embed(const fs::path& file) {
    auto it = embedded_.find(file);
    if (it != embedded_.end()) return it->second;
    std::optional<LoadedFont> result;
    auto charset = platform::FontCharset::of_file(file);
    // The charset comes first: without it covers() could not tell which characters the font holds,
    // so the file is given up before libharu sees it.
    const char* name = charset ? HPDF_LoadTTFontFromFile(pdf_, file.c_str(), HPDF_TRUE) : nullptr;
    HPDF_Font f = name ? HPDF_GetFont(pdf_, name, "UTF-8") : nullptr;
    if (f) {
      charsets_.push_back(std::move(charset));
      result = LoadedFont{f, false, charsets_.back().get()};
    } else {
      // libharu stays in its error state until reset, and later calls on the document would fail
      // too. A font that did not load must not spoil the rest of the minute.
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
    // The fontconfig answer is kept per character, an empty one included, so a rare character that
    // comes up often is looked up once.
    if (known == covering_.end()) known = covering_.emplace(c, platform::fontconfig_files_covering(c)).first;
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
      // A new run starts only when the font changes. Text that goes from the main font to a
      // fallback and back gives three segments.
      if (out.empty() || out.back().font != f.font) out.push_back({f.font, {}});
      append_encoded(out.back().bytes, f, c);
    };
    std::size_t i = 0;
    while (i < text.size()) {
      char32_t c = next_code_point(text, i);
      // A tab becomes a blank before the next test, which would drop it with the other control
      // characters. Line breaks are dropped there, so callers must split lines beforehand.
      if (c == '\t') c = ' ';
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
      if (primary.covers(c)) {
        put(primary, c);
      } else if (auto f = fallback_for(c, slot)) {
        put(*f, c);
      } else {
        char code[16];
        // At least four hex digits, more where needed: U+1F600 is written "[U+1F600]".
        std::snprintf(code, sizeof code, "[U+%04X]", static_cast<unsigned>(c));
        for (const char* p = code; *p; ++p) put(primary, static_cast<unsigned char>(*p));
      }
    }
    return out;
  }

  static float segment_width_pt(const Segment& s, float size_pt) {
    if (s.bytes.empty()) return 0;
    HPDF_TextWidth w =
        HPDF_Font_TextWidth(s.font, reinterpret_cast<const HPDF_BYTE*>(s.bytes.data()), static_cast<HPDF_UINT>(s.bytes.size()));
    // libharu gives widths in thousandths of the font size: 556 units at 12 pt are 556 * 12 / 1000
    // = 6.672 pt.
    return static_cast<float>(w.width) * size_pt / 1000.0f;
  }

  // The figure's bytes are read here, one figure at a time: JPEG passes
  // through unchanged, other formats go in as decoded RGB over white.
  HPDF_Image load_image(const FigureImage& figure) {
    auto bytes = read_file(figure.path);
    if (!bytes) return nullptr;
    // A JPEG that libharu refuses is not lost: the error is cleared and the file goes through the
    // decoder below like any other format.
    if (figure.format == ImageFormat::jpeg) {
      HPDF_Image img = HPDF_LoadJpegImageFromMem(pdf_, reinterpret_cast<const HPDF_BYTE*>(bytes->data()),
                                                 static_cast<HPDF_UINT>(bytes->size()));
      if (img) return img;
      HPDF_ResetError(pdf_);
      errors_.last = HPDF_OK;
    }
    auto decoded = decode_image(*bytes);
    if (!decoded) return nullptr;
    // Frees the encoded bytes before the RGB buffer is allocated, so that a large figure does not
    // hold both at once.
    std::string().swap(*bytes);
    // Starting from std::size_t keeps the product from being computed in a narrower type.
    std::vector<HPDF_BYTE> rgb(std::size_t{decoded->width} * decoded->height * 3);
    const auto& px = decoded->rgba;
    for (std::size_t p = 0, q = 0; p < px.size(); p += 4, q += 3) {
      const unsigned a = px[p + 3];
      // Blends each channel over white, with 127 added for rounding. Black at alpha 128 gives (0 +
      // 255 * 127 + 127) / 255 = 127; alpha 255 keeps the value and alpha 0 gives 255.
      for (int k = 0; k < 3; ++k) rgb[q + k] = static_cast<HPDF_BYTE>((px[p + k] * a + 255 * (255 - a) + 127) / 255);
    }
    HPDF_Image img = HPDF_LoadRawImageFromMem(pdf_, rgb.data(), decoded->width, decoded->height, HPDF_CS_DEVICE_RGB, 8);
    if (!img) {
      HPDF_ResetError(pdf_);
      errors_.last = HPDF_OK;
    }
    return img;
  }

  // Declared before pdf_ so that it is initialised first: the constructor hands its address to
  // HPDF_New.
  HaruErrors errors_;
  HPDF_Doc pdf_ = nullptr;
  HPDF_Page page_ = nullptr;
  std::vector<InstalledFont> fonts_installed_;
  LoadedFont slots_[4];
  // Loaded fonts by file; an empty value marks a file that could not be used.
  std::map<fs::path, std::optional<LoadedFont>> embedded_;
  // Owns the charsets the LoadedFont entries point to. The unique_ptr keeps each one at its
  // address when the vector grows.
  std::vector<std::unique_ptr<platform::FontCharset>> charsets_;
  std::map<char32_t, std::vector<fs::path>> covering_;
};

}  // namespace

// The slots must be loaded before the layout, which already measures text. The document is saved
// to the path replace_file hands over, not to the target directly.
Result<fs::path> write_minute_pdf(const MinuteContent& c) {
  const std::vector<FigureImage> figures = load_figure_images(c.images.names(), c.copies);
  HaruCanvas canvas;
  if (!canvas.ok()) return fail_text("falha ao criar o PDF");
  LAV_TRY_STATUS(canvas.load_slots(c.style.font_family));
  lay_out_minute(canvas, c, figures);
  const fs::path target = c.folder / "minuta.pdf";
  LAV_TRY_STATUS(replace_file(target, [&](const fs::path& temp) { return canvas.save(temp); }));
  return target;
}

}  // namespace lav
