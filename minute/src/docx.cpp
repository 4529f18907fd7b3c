// The DOCX minute.
#include "minute/docx.hpp"


#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "minute/image_info.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/zip_writer.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

// Builds a WordprocessingML document as strings and packs it into a ZIP archive with its styles,
// relationships and pictures. For the minute, write_minute_docx loads the figures once, lays them
// out in rows, composes the body through BodyXml and leaves the archive to write_package.
// write_plain_docx follows the same path with simple paragraphs and no figures. A figure's
// position in the span ties its drawing, its relationship id and its media part together, so these
// steps must all see the same span in the same order.
template <class T>
T saturate(double v) {
  // NaN compares false with both limits and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // The limits are compared as doubles. The largest 64-bit value rounds up to 2^64 there, so ">="
  // is needed to keep a product of exactly 2^64 away from the cast.
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);  // truncates toward zero
}

// Products are taken in 32-bit floats, as the layout is.
constexpr float kTwipsPerMm = 56.6929f;
// An inch is 914400 EMU, and 914400 / 25.4 gives 36000 for a millimetre.
constexpr float kEmuPerMm = 36000.0f;

}  // namespace

// A negative length becomes 0 and fractions are cut: 210 mm is about 11905.5 twips and gives
// 11905.
std::uint32_t mm_to_twips_u32(float mm) { return saturate<std::uint32_t>(mm * kTwipsPerMm); }
// The signed form keeps a negative length negative; the page margins go through it.
std::int32_t mm_to_twips_i32(float mm) { return saturate<std::int32_t>(mm * kTwipsPerMm); }
std::uint64_t mm_to_twips_u64(float mm) { return saturate<std::uint64_t>(mm * kTwipsPerMm); }
std::uint32_t mm_to_emu(float mm) { return saturate<std::uint32_t>(mm * kEmuPerMm); }
// WordprocessingML gives font sizes in half points: 11.5 pt becomes 23. A finer fraction is cut,
// so 11.3 pt becomes 22.
std::uint64_t pt_to_half_points(float pt) { return saturate<std::uint64_t>(pt * 2.0f); }

// Serves both element text and double-quoted attribute values, hence the escaped quote. Characters
// that XML 1.0 does not allow are dropped, since a single one would make the whole part
// unreadable; the others are copied with their original bytes.
std::string docx_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // An XML parser turns a raw carriage return into a line feed, so it is written as a
      // character reference to survive.
      case '\r': out += "&#13;"; break;
      default: out.append(text.substr(start, i - start));
    }
  }
  return out;
}

namespace {

struct RunLook {
  bool bold = false;
  bool italic = false;
};

// Headings are bold whatever the text style says; names, quotes and entry numbers follow its
// settings, and plain runs have neither bold nor italic.
RunLook look_of(RunStyle style, const TextStyle& s) {
  switch (style) {
    case RunStyle::Plain: return {};
    case RunStyle::Author: return {s.name_bold, s.name_italic};
    case RunStyle::Quote: return {s.quote_bold, s.quote_italic};
    case RunStyle::Heading: return {true, false};
    case RunStyle::EntryNumber: return {s.num_bold, s.num_italic};
  }
  return {};
}

// Appends the document body piece by piece to one string. It keeps a reference to the text style,
// which must outlive it, and escapes the font family once because each run repeats it. The callers
// add the opening and closing tags themselves through str().
class BodyXml {
 public:
  explicit BodyXml(const TextStyle& style) : style_(style), family_(docx_escape_text(style.font_family)) {}

  void run_properties(RunLook look, std::uint64_t half_points) {
    out_ += "<w:rPr>";
    // No family: the document's default font.
    if (!family_.empty()) {
      out_ += "<w:rFonts w:ascii=\"";
      out_ += family_;
      out_ += "\" w:hAnsi=\"";
      out_ += family_;
      out_ += "\"/>";
    }
    // The elements ending in Cs repeat the setting for complex scripts such as Arabic and Hebrew,
    // which do not use the plain ones.
    if (look.bold) out_ += "<w:b/><w:bCs/>";
    if (look.italic) out_ += "<w:i/><w:iCs/>";
    const std::string sz = std::to_string(half_points);
    out_ += "<w:sz w:val=\"" + sz + "\"/><w:szCs w:val=\"" + sz + "\"/></w:rPr>";
  }

  void text_element(std::string_view segment) {
    const std::string escaped = docx_escape_text(segment);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Word drops blanks at the ends of a w:t without xml:space, which would join runs such as ": "
    // to their neighbours. The escaped text is tested, not the segment, because a dropped control
    // character may have hidden a blank at the edge.
    const bool keep = !escaped.empty() && (blank(escaped.front()) || blank(escaped.back()));
    out_ += keep ? "<w:t xml:space=\"preserve\">" : "<w:t>";
    out_ += escaped;
    out_ += "</w:t>";
  }

  // One run; each line feed (a CR LF pair counts once) becomes a w:br.
  void run(std::string_view text, RunLook look, std::uint64_t half_points) {
    out_ += "<w:r>";
    run_properties(look, half_points);
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find_first_of("\r\n", start);
      text_element(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      // Steps onto the line feed so that the pair makes one break. In "a\r\nb" the break is found
      // at 1, end moves to 2 and the next segment starts at 3. A text that ends in a break gives a
      // last, empty w:t.
      if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      out_ += "<w:br/>";
      start = end + 1;
    }
    out_ += "</w:r>";
  }

  void empty_paragraph() { out_ += "<w:p/>"; }

  void single_run_paragraph(std::string_view text, RunLook look, std::uint64_t half_points) {
    out_ += "<w:p>";
    run(text, look, half_points);
    out_ += "</w:p>";
  }

  void heading(std::string_view text) {
    single_run_paragraph(text, {true, false}, pt_to_half_points(style_.font_size_pt + 2.0f));
  }

  void runs_paragraph(const Paragraph& p) {
    if (p.empty()) return empty_paragraph();
    out_ += "<w:p>";
    const std::uint64_t hp = pt_to_half_points(style_.font_size_pt);
    for (const StyledRun& r : p) run(r.text, look_of(r.style, style_), hp);
    out_ += "</w:p>";
  }

  // The size is written twice, as the extent of the inline drawing and as that of the shape, and
  // both must agree. The caller leaves out undecodable figures, since document_rels gives them no
  // relationship to refer to.
  void picture(std::size_t index, float w_mm, float h_mm, std::string_view name) {
    // Counts from the figure's place in the whole span, not in its row. "rIdImg" plus this number
    // has to match the id that document_rels writes, and it stays unique as long as a figure is
    // drawn once.
    const std::string id = std::to_string(index + 1);
    const std::string cx = std::to_string(mm_to_emu(w_mm)), cy = std::to_string(mm_to_emu(h_mm));
    const std::string alt = docx_escape_text(name);
    out_ += "<w:p><w:r>";
    run_properties({}, pt_to_half_points(style_.font_size_pt));
    out_ += "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
            "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + id + "\" name=\"Figura " + id + "\" descr=\"" + alt +
            "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
            "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
            "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" +
            id + "\" name=\"" + alt +
            "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdImg" + id +
            "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
            "<a:ext cx=\"" +
            cx + "\" cy=\"" + cy +
            "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
            "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  }

  // Writes one row of figures as a table of a single row, with a narrow spacer column between
  // neighbours. Two figures 80 mm wide give the columns 4535, 226 and 4535, and a table width of
  // 9296 twips. The cells index into the span, so it must be the one the rows were laid out from.
  void table(const FigureRow& row, std::span<const FigureImage> figures) {
    constexpr std::uint64_t kSpacer = 226;
    std::vector<std::uint64_t> widths;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) widths.push_back(kSpacer);
      widths.push_back(mm_to_twips_u64(row[i].width_mm));
    }
    std::uint64_t total = 0;
    // Summing the already truncated widths keeps the table width equal to its grid columns.
    for (auto w : widths) total += w;
    const char* border = " w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>";
    out_ += "<w:tbl><w:tblPr><w:tblW w:w=\"" + std::to_string(total) + "\" w:type=\"dxa\"/><w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      out_ += "<w:";
      out_ += side;
      out_ += border;
    }
    // The fixed layout keeps Word from resizing columns to their content, and the zero cell
    // margins let a picture take the full width of its cell.
    out_ += "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar>";
    for (const char* side : {"top", "left", "bottom", "right"}) {
      out_ += "<w:";
      out_ += side;
      out_ += " w:w=\"0\" w:type=\"dxa\"/>";
    }
    out_ += "</w:tblCellMar></w:tblPr><w:tblGrid>";
    for (auto w : widths) out_ += "<w:gridCol w:w=\"" + std::to_string(w) + "\"/>";
    // A row never splits: its caption stays on the page of its picture.
    out_ += "</w:tblGrid><w:tr><w:trPr><w:cantSplit/></w:trPr>";
    // Runs over widths, spacers included, while i counts figures only; the two drift apart by one
    // with each spacer.
    std::size_t k = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) {
        // A table cell must hold at least one paragraph, so even the spacer gets an empty one.
        out_ += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(widths[k++]) + "\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc>";
      }
      const FigureCell& cell = row[i];
      const FigureImage& f = figures[cell.figure];
      out_ += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(widths[k++]) + "\" w:type=\"dxa\"/></w:tcPr>";
      // The caption is 8 pt bold whatever the text style, and it stands above the picture in the
      // same cell.
      single_run_paragraph(figure_caption(f.number, f.name), {true, false}, 16);
      if (f.format != ImageFormat::Undecodable) {
        picture(cell.figure, cell.width_mm, cell.height_mm, media_base_name(f.name));
      } else {
        empty_paragraph();
      }
      out_ += "</w:tc>";
    }
    out_ += "</w:tr></w:tbl>";
  }

  // Page size and margins in twips. The section properties must be the last child of w:body, so
  // this is called after all the paragraphs and tables.
  void section(const PageLayout& l) {
    out_ += "<w:sectPr><w:pgSz w:w=\"" + std::to_string(mm_to_twips_u32(l.page_w_mm)) + "\" w:h=\"" +
            std::to_string(mm_to_twips_u32(l.page_h_mm)) + "\"/><w:pgMar w:top=\"" +
            std::to_string(mm_to_twips_i32(l.margin_top_mm)) + "\" w:right=\"" +
            std::to_string(mm_to_twips_i32(l.margin_right_mm)) + "\" w:bottom=\"" +
            std::to_string(mm_to_twips_i32(l.margin_bottom_mm)) + "\" w:left=\"" +
            std::to_string(mm_to_twips_i32(l.margin_left_mm)) +
            "\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/></w:sectPr>";
  }

  std::string& str() { return out_; }

 private:
  const TextStyle& style_;
  std::string family_;
  std::string out_;
};

// Declares the prefixes that BodyXml writes and leaves w:body open; whoever appends it must also
// append the two closing tags.
constexpr std::string_view kDocumentOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";

}  // namespace

// Rows are formed for the usable width and then fitted to the usable height. With a 297 mm page
// and margins of 25 mm, the height passed on is 297 - 25 - 25 - 5 = 242 mm.
std::vector<FigureRow> docx_figure_rows(std::span<const FigureImage> figures, const PageLayout& layout) {
  const float w = usable_width_mm(layout.page_w_mm, layout.margin_left_mm, layout.margin_right_mm);
  std::vector<FigureRow> rows = layout_figure_rows(figures, w, layout.figs_por_linha);
  // The caption's paragraph and the picture's line need a little more than
  // the estimate; keep 5 mm of room.
  const float usable_h = layout.page_h_mm - layout.margin_top_mm - layout.margin_bottom_mm - 5.0f;
  for (FigureRow& row : rows) fit_row_to_height(row, figures, usable_h);
  return rows;
}

// The rows must come from the same figures, because the tables look pictures up by index. Chapter
// titles are 2 pt larger than the text and the headings inside chapter 1 are 1 pt larger.
std::string docx_document_xml(const MinuteContent& c, std::span<const FigureImage> figures,
                              std::span<const FigureRow> rows) {
  BodyXml b(c.style);
  b.str() += kDocumentOpen;
  b.heading("MINUTA DE ATA NOTARIAL (rascunho — a conferir)");
  b.heading(c.chapter1.title);
  b.empty_paragraph();
  for (const Paragraph& p : c.chapter1.paragraphs) {
    if (is_heading_paragraph(p)) {
      b.empty_paragraph();
      b.single_run_paragraph(p.front().text, {true, false}, pt_to_half_points(c.style.font_size_pt + 1.0f));
    } else {
      b.runs_paragraph(p);
    }
  }
  b.empty_paragraph();
  b.heading("CAPÍTULO 2 — IMAGENS");
  if (figures.empty()) {
    b.single_run_paragraph("(nenhuma imagem no período selecionado)", {}, pt_to_half_points(c.style.font_size_pt));
  } else {
    for (const FigureRow& row : rows) {
      b.table(row, figures);
      // Word joins tables that follow each other directly, so a paragraph has to keep the rows
      // apart.
      b.empty_paragraph();
    }
  }
  b.empty_paragraph();
  b.heading("CAPÍTULO 3 — MANIFESTO DE ARQUIVOS");
  b.empty_paragraph();
  for (const Paragraph& p : c.chapter3) b.runs_paragraph(p);
  b.section(c.layout);
  b.str() += "</w:body></w:document>";
  // str() returns a reference, so without the move the whole document would be copied out of a
  // builder that is about to be destroyed.
  return std::move(b.str());
}

namespace {

// Sets the default font and size, and paragraphs with no space after them and single line spacing:
// 240 with the "auto" rule is one line.
std::string styles_xml(const TextStyle& style) {
  const std::string f = docx_escape_text(style.font_family);
  const std::string sz = std::to_string(pt_to_half_points(style.font_size_pt));
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:docDefaults>"
         "<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" +
         f + "\" w:hAnsi=\"" + f + "\" w:cs=\"" + f + "\" w:eastAsia=\"" + f + "\"/><w:sz w:val=\"" + sz +
         "\"/><w:szCs w:val=\"" + sz +
         "\"/><w:lang w:val=\"pt-BR\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
         "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
         "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
         "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/>"
         "<w:left w:w=\"0\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"0\" w:type=\"dxa\"/>"
         "</w:tblCellMar></w:tblPr></w:style></w:styles>";
}

// Parts are typed by extension or by name. The picture extensions must cover what media_part
// produces, ".jpeg" and ".png"; another extension needs its own entry here.
constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "</Types>";

// The targets are relative to the root of the package and must match the entry names in
// write_package.
constexpr std::string_view kPackageRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/></Relationships>";

std::string core_props(std::string_view title) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
         docx_escape_text(title) + "</dc:title></cp:coreProperties>";
}

// JPEG (other than CMYK or YCCK) and PNG copies go in as they are; every
// other picture is decoded and re-encoded as PNG.
bool embedded_as_is(const FigureImage& f) {
  return (f.format == ImageFormat::Jpeg && !f.cmyk) || f.format == ImageFormat::Png;
}

// The path is relative to "word/": document_rels uses it as it stands and write_package puts the
// folder in front. A plain JPEG at index 2 becomes "media/image3.jpeg", and re-encoded pictures
// end in ".png".
std::string media_part(std::size_t index, const FigureImage& f) {
  return "media/image" + std::to_string(index + 1) + (embedded_as_is(f) && f.format == ImageFormat::Jpeg ? ".jpeg" : ".png");
}

std::string document_rels(std::span<const FigureImage> figures) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdStyles\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
  for (std::size_t i = 0; i < figures.size(); ++i) {
    // The skipped figure still uses up its number, so the ids can have gaps but keep matching the
    // drawings and media parts.
    if (figures[i].format == ImageFormat::Undecodable) continue;
    out += "<Relationship Id=\"rIdImg" + std::to_string(i + 1) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" +
           media_part(i, figures[i]) + "\"/>";
  }
  out += "</Relationships>";
  return out;
}

// A copy of another format, decoded and encoded as PNG only when the archive writes its
// entry, so one picture at a time is held in memory.
class LazyPng : public ZipEntrySource {
 public:
  explicit LazyPng(fs::path path) : path_(std::move(path)) {}

  // Reads, decodes and encodes in one go, and an empty optional means success. A file that cannot
  // be read and one that cannot be decoded are both reported as a read fault; a failed encoding is
  // reported as a memory fault.
  std::optional<ZipSourceFault> open() override {
    auto bytes = read_file(path_);
    if (!bytes) return ZipSourceFault{ZipSourceFault::Read};
    auto image = decode_image(*bytes);
    if (!image) return ZipSourceFault{ZipSourceFault::Read};
    auto png = encode_png(*image);
    if (!png) return ZipSourceFault{ZipSourceFault::Memory};
    data_ = std::move(*png);
    pos_ = 0;
    return std::nullopt;
  }
  Result<std::size_t, ZipSourceFault> read(char* buf, std::size_t len) override {
    // Hands out what is left, at most len bytes; once everything has been read, the result is 0.
    const std::size_t n = std::min<std::size_t>(len, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Swapping with an empty string releases the buffer, whereas clear() may keep its capacity until
  // the archive drops the source.
  void close() override { std::string().swap(data_); }

 private:
  fs::path path_;
  std::string data_;
  std::size_t pos_ = 0;
};

Error docx_error(Error e) { return Error{"falha ao gravar o DOCX: " + e.text}; }

// The package's fixed parts and the document body, written into `temp`.
Status write_package(const fs::path& temp, std::string_view title, const std::string& document,
                     const std::string& styles, std::span<const FigureImage> figures) {
  auto opened = ZipWriter::create(temp);
  if (!opened) return fail(docx_error(opened.error()));
  ZipWriter& za = *opened;
  ZipEntryOptions part;
  part.overwrite = true;
  // Starts as a success so that the steps below can be chained: after the first failure the rest
  // are skipped and its error reaches the check after the loop.
  Result<ZipAdded> s = ZipAdded::Added;
  if (s) s = za.add_bytes("[Content_Types].xml", std::string(kContentTypes), part);
  if (s) s = za.add_bytes("_rels/.rels", std::string(kPackageRels), part);
  if (s) s = za.add_bytes("docProps/core.xml", core_props(title), part);
  if (s) s = za.add_bytes("word/document.xml", document, part);
  if (s) s = za.add_bytes("word/styles.xml", styles, part);
  if (s) s = za.add_bytes("word/_rels/document.xml.rels", document_rels(figures), part);
  // Compressed pictures gain nothing from Deflate.
  ZipEntryOptions picture;
  picture.compression = ZipCompression::Store;
  for (std::size_t i = 0; s && i < figures.size(); ++i) {
    const FigureImage& f = figures[i];
    if (f.format == ImageFormat::Undecodable) continue;
    const std::string name = "word/" + media_part(i, f);
    if (embedded_as_is(f))
      s = za.add_file(name, f.path, picture);
    else
      s = za.add_stream(name, std::make_unique<LazyPng>(f.path), picture);
  }
  if (!s) return fail(docx_error(std::move(s).error()));
  // Closing can fail as well, so the package counts as written only after this check.
  if (auto closed = za.close(); !closed) return fail(docx_error(std::move(closed).error()));
  return {};
}

constexpr std::string_view kPlainStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
    "</w:styles>";

}  // namespace

// Uses BodyXml with a default text style, and each paragraph brings its own size, already in half
// points. No section properties are written, so the page size is left to the application that
// opens the file. Without figures, the relationships hold only the styles.
Status write_plain_docx(const fs::path& target, std::span<const DocxParagraph> paragraphs) {
  const TextStyle plain{};
  BodyXml b(plain);
  b.str() += kDocumentOpen;
  for (const DocxParagraph& p : paragraphs) {
    // The flag decides, not the text: a paragraph marked empty is written blank even if it has
    // text.
    if (p.empty)
      b.empty_paragraph();
    else
      b.single_run_paragraph(p.text, {p.bold, false}, p.half_points);
  }
  b.str() += "</w:body></w:document>";
  const std::string document = std::move(b.str());
  return replace_file(target, [&](const fs::path& temp) {
    return write_package(temp, "Degravações", document, std::string(kPlainStyles), {});
  });
}

// The figures are loaded once and the same vector serves the layout, the body and the package,
// which keeps their indexes in step. The body is composed in full before replace_file is called,
// and the lambda writes only to the temporary path it is given.
Result<fs::path> write_minute_docx(const MinuteContent& c) {
  const std::vector<FigureImage> figures = load_figure_images(c.images.names(), c.copies);
  const std::vector<FigureRow> rows = docx_figure_rows(figures, c.layout);
  std::string document = docx_document_xml(c, figures, rows);

  const fs::path target = c.folder / "minuta.docx";
  LAV_TRY_STATUS(replace_file(target, [&](const fs::path& temp) {
    return write_package(temp, "Minuta", document, styles_xml(c.style), figures);
  }));
  return target;
}

}  // namespace lav
