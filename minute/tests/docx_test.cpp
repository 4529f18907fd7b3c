/*
 * Writes a minute as a DOCX package into a temporary folder, then opens the package and compares
 * its XML parts as plain strings. A shared fixture supplies the content, and tests add figures or
 * change the layout before writing. Further tests make the write fail through a substituted file
 * system and check that the earlier minute survives. The last one converts the result with
 * LibreOffice and looks for the text in reading order.
 */
#include "minute/docx.hpp"
#include "platform/files.hpp"
#include "testsupport/faulty_file_system.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "figure_fixtures.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

std::string zip_entry(const fs::path& file, const char* name) {
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
  // Failures come back as marker texts instead of an empty string, so a failed comparison shows
  // whether the archive or just the entry was absent.
  if (!za) return "<no archive>";
  std::string out;
  zip_stat_t st;
  if (zip_stat(za, name, 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name, 0);
    // zip_stat reports the uncompressed size, so the buffer is sized before the read fills it.
    out.resize(st.size);
    zip_fread(f, out.data(), st.size);
    zip_fclose(f);
  } else {
    out = "<missing>";
  }
  zip_close(za);
  return out;
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character further on, so overlapping hits count too: "aa" occurs twice
  // in "aaa".
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

class DocxMinute : public ::testing::Test {
 protected:
  // The quote holds a line feed, markup characters and two control characters, one for each kind
  // of cleaning the writer must do. Bold names and italic quotes let the tests tell the run styles
  // apart in the XML.
  void SetUp() override {
    fx.folder = dir.path();
    fx.chapter1.paragraphs = {
        {{"5 de março de 2024:", RunStyle::Heading}},
        {{"[12/03/2024 14:32] ", RunStyle::Plain},
         {"Ana", RunStyle::Author},
         {": ", RunStyle::Plain},
         {"“Bom dia\nTudo bem? <a&b>\x01\x0b”", RunStyle::Quote},
         {";", RunStyle::Plain}},
        {{"1) ", RunStyle::EntryNumber}, {"Bruno", RunStyle::Author}, {".", RunStyle::Plain}},
    };
    fx.chapter3 = {{{"a.jpg (HASH SHA256: 00 - 1 bytes);", RunStyle::Plain}}};
    fx.style.name_bold = true;
    fx.style.quote_italic = true;
  }
  std::string write_and_read() {
    auto r = write_minute_docx(fx.content());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    // The writer returns the path of the finished file, which is the folder plus a fixed name.
    EXPECT_EQ(*r, dir.path() / "minuta.docx");
    return zip_entry(dir.path() / "minuta.docx", "word/document.xml");
  }
  testing::TempDir dir;
  testing::MinuteFixture fx;
};

TEST_F(DocxMinute, PageRunsAndBodyOrder) {
  const std::string xml = write_and_read();
  // Sizes are in twips, 1440 to the inch, cut and not rounded: 210 mm is 11905.5 and becomes
  // 11905, and 20 mm is 1133.86 and becomes 1133.
  EXPECT_NE(xml.find("<w:pgSz w:w=\"11905\" w:h=\"16837\"/><w:pgMar w:top=\"1133\" w:right=\"1133\" "
                     "w:bottom=\"1133\" w:left=\"1133\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/>"),
            std::string::npos);
  // WordprocessingML wants the section properties as the last child of the body.
  EXPECT_TRUE(xml.ends_with("</w:sectPr></w:body></w:document>"));
  // Titles at size + 2, the day heading at size + 1 after an empty paragraph.
  const std::string font = "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"/>";
  // w:sz counts half points, so 28 stands for 14 pt, the 12 pt text size plus 2; the day heading's
  // 26 is 13 pt.
  EXPECT_NE(xml.find("<w:p><w:r><w:rPr>" + font +
                     "<w:b/><w:bCs/><w:sz w:val=\"28\"/><w:szCs w:val=\"28\"/></w:rPr><w:t>MINUTA DE ATA NOTARIAL "
                     "(rascunho — a conferir)</w:t>"),
            std::string::npos);
  EXPECT_NE(xml.find("<w:p/><w:p><w:r><w:rPr>" + font +
                     "<w:b/><w:bCs/><w:sz w:val=\"26\"/><w:szCs w:val=\"26\"/></w:rPr><w:t>5 de março de 2024:</w:t>"),
            std::string::npos);
  // Author bold, quote italic, plain neither; blanks at an end preserved.
  EXPECT_NE(xml.find("<w:t xml:space=\"preserve\">[12/03/2024 14:32] </w:t>"), std::string::npos);
  EXPECT_NE(xml.find(font + "<w:b/><w:bCs/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t>Ana</w:t>"),
            std::string::npos);
  // The line feed is a break, markup is escaped, forbidden controls gone.
  EXPECT_NE(xml.find(font + "<w:i/><w:iCs/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t>“Bom dia</w:t>"
                            "<w:br/><w:t>Tudo bem? &lt;a&amp;b&gt;”</w:t>"),
            std::string::npos);
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
  EXPECT_EQ(xml.find('\x0b'), std::string::npos);
  // Chapter order and the empty-figures line.
  const auto c2 = xml.find("CAPÍTULO 2 — IMAGENS"), none = xml.find("(nenhuma imagem no período selecionado)"),
             c3 = xml.find("CAPÍTULO 3 — MANIFESTO DE ARQUIVOS"), entry = xml.find("a.jpg (HASH SHA256");
  EXPECT_LT(xml.find("Bruno"), c2);
  EXPECT_LT(c2, none);
  EXPECT_LT(none, c3);
  EXPECT_LT(c3, entry);
}

TEST_F(DocxMinute, FigureTablesBordersCaptionsAndPictures) {
  fx.add_figure("photos/p1.jpg", testing::make_jpeg(64, 48));
  // Figure 2 has a name but no file. It gets no cell, yet its number stays taken, so the next
  // figure is still 3.
  fx.images.add("missing.jpg");
  fx.add_figure("p3.jpg", testing::make_jpeg(64, 48));
  // This file is there but cannot be decoded, so its cell and caption remain without a picture.
  fx.add_figure("p4.webp", "RIFFxxxxWEBP damaged");
  fx.add_figure("p5.png", testing::make_png(64, 48));
  const std::string xml = write_and_read();

  // Rows: (1, 3), (4, 5) for 170 mm; cells 4157 twips, spacer 226.
  EXPECT_EQ(count(xml, "<w:tbl>"), 2u);
  // The table width is the sum of its grid: 4157 + 226 + 4157 = 8540.
  EXPECT_NE(xml.find("<w:tblW w:w=\"8540\" w:type=\"dxa\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:tblGrid><w:gridCol w:w=\"4157\"/><w:gridCol w:w=\"226\"/><w:gridCol w:w=\"4157\"/></w:tblGrid>"),
            std::string::npos);
  EXPECT_EQ(count(xml, "<w:top w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"), 2u);
  EXPECT_EQ(count(xml, "<w:insideV w:val=\"single\" w:sz=\"2\" w:space=\"0\" w:color=\"000000\"/>"), 2u);
  EXPECT_EQ(count(xml, "<w:tblLayout w:type=\"fixed\"/>"), 2u);
  // An empty paragraph follows each table; without one between them, Word would join adjacent
  // tables.
  EXPECT_EQ(count(xml, "</w:tbl><w:p/>"), 2u);
  EXPECT_NE(xml.find("<w:b/><w:bCs/><w:sz w:val=\"16\"/><w:szCs w:val=\"16\"/></w:rPr><w:t>Figura 1 — p1.jpg</w:t>"),
            std::string::npos);
  EXPECT_NE(xml.find("Figura 3 — p3.jpg"), std::string::npos);
  EXPECT_EQ(xml.find("Figura 2 —"), std::string::npos);
  EXPECT_NE(xml.find("Figura 4 — p4.webp"), std::string::npos);
  // Extents 73.33 x 55 mm; undecodable figure 4 keeps only its caption.
  std::regex extent("<wp:extent cx=\"(\\d+)\" cy=\"(\\d+)\"/>");
  std::vector<std::pair<long, long>> extents;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), extent); it != std::sregex_iterator(); ++it) {
    extents.emplace_back(std::stol((*it)[1]), std::stol((*it)[2]));
  }
  ASSERT_EQ(extents.size(), 3u);
  for (auto [cx, cy] : extents) {
    // Extents are in EMU, 36000 to the millimetre. A 64 x 48 picture 55 mm high is 55 * 4 / 3 =
    // 73.33 mm wide, which gives 2640000 by 1980000. The width is allowed a rounding error of 2.
    EXPECT_NEAR(cx, 2640000, 2);
    EXPECT_EQ(cy, 1980000);
  }
  // Unique drawing ids, each picture's part present with a content type;
  // JPEG bytes unchanged.
  EXPECT_EQ(count(xml, "<wp:docPr id=\"1\""), 1u);
  EXPECT_EQ(count(xml, "<wp:docPr id=\"2\""), 1u);
  EXPECT_EQ(count(xml, "<wp:docPr id=\"4\""), 1u);
  const fs::path docx = dir.path() / "minuta.docx";
  EXPECT_EQ(zip_entry(docx, "word/media/image1.jpeg"), testing::make_jpeg(64, 48));
  EXPECT_EQ(zip_entry(docx, "word/media/image4.png"), testing::make_png(64, 48));
  const std::string rels = zip_entry(docx, "word/_rels/document.xml.rels");
  EXPECT_NE(rels.find("Id=\"rIdImg4\""), std::string::npos);
  // A relationship for the skipped picture would point to a part that is not in the package.
  EXPECT_EQ(rels.find("Id=\"rIdImg3\""), std::string::npos);
  const std::string types = zip_entry(docx, "[Content_Types].xml");
  EXPECT_NE(types.find("Extension=\"jpeg\" ContentType=\"image/jpeg\""), std::string::npos);
  EXPECT_NE(types.find("Extension=\"png\" ContentType=\"image/png\""), std::string::npos);
}

TEST_F(DocxMinute, FigureRowsCannotSplit) {
  for (int i = 0; i < 3; ++i) fx.add_figure("p" + std::to_string(i) + ".jpg", testing::make_jpeg(64, 48));
  const std::string xml = write_and_read();
  EXPECT_EQ(count(xml, "<w:tbl>"), 2u);
  // Three figures make a full row and a row of one, each in a table of its own. Matching the total
  // of rows below shows that none lacks the cantSplit property.
  EXPECT_EQ(count(xml, "<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc>"), 2u);
  EXPECT_EQ(count(xml, "<w:tr>"), 2u);
}

TEST_F(DocxMinute, CrLfAndCrLfEachBreakOneLine) {
  // The four lines are parted by CR, CR LF and LF. The pair must give one break, not two, the same
  // rule that split_lines keeps for the PDF.
  fx.chapter1.paragraphs = {{{"a1\ra2\r\na3\na4", RunStyle::Plain}}};
  const std::string xml = write_and_read();
  EXPECT_NE(xml.find("<w:t>a1</w:t><w:br/><w:t>a2</w:t><w:br/><w:t>a3</w:t><w:br/><w:t>a4</w:t>"), std::string::npos);
}

TEST_F(DocxMinute, TallRowsFitThePage) {
  // 100 mm less two margins of 20 leaves 60 mm for the row. The limit of 55 below covers caption
  // band and picture together, and the ratio check makes sure the picture was scaled, not
  // squashed.
  fx.layout.page_h_mm = 100;
  fx.layout.margin_top_mm = fx.layout.margin_bottom_mm = 20;
  fx.layout.figs_por_linha = 1;
  fx.add_figure("tall.png", testing::make_png(10, 40));  // 93.5 mm high by the cap
  auto figures = load_figure_images(fx.images.names(), fx.copies);
  auto rows = docx_figure_rows(figures, fx.layout);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_LE(rows[0][0].height_mm + row_caption_band_mm(rows[0], figures), 55.0f);
  EXPECT_NEAR(rows[0][0].width_mm / rows[0][0].height_mm, 0.25f, 1e-4);
}

TEST_F(DocxMinute, FailedRewriteKeepsThePreviousFile) {
  // The rewrite fails while the package is written (its picture is gone
  // once the layout has read it), or once it is whole but cannot take the
  // minute's name: either way the old minute stays and no temporary is left.
  struct Case {
    const char* name;
    void (*arrange)(testsupport::FaultyFileSystem&);
    std::string error;
    // The names expected in the picture folder after the attempt; the first case deletes its
    // picture, so there the list is empty.
    std::vector<std::string> acervo_after;
  };
  const Case cases[] = {
      {"picture gone halfway",
       [](testsupport::FaultyFileSystem& disk) {
         disk.on_open_read(testsupport::name_contains("p1.jpg"), [](const fs::path& p) { fs::remove(p); });
       },
       "falha ao gravar o DOCX: Read error: No such file or directory", {}},
      {"new package cannot take the name",
       [](testsupport::FaultyFileSystem& disk) { disk.fail_rename(testsupport::name_contains("minuta.docx"), EXDEV); },
       system_error_text(EXDEV), {"p1.jpg"}},
  };
  fx.add_figure("p1.jpg", testing::make_jpeg(64, 48));
  const fs::path picture = dir.path() / "acervo" / "p1.jpg";
  const std::string picture_bytes = testsupport::file_bytes(picture);
  const fs::path target = dir.path() / "minuta.docx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture is written anew in each round because an earlier case may have removed it.
    std::ofstream(picture, std::ios::binary) << picture_bytes;
    fx.chapter3 = {{{"a.jpg (HASH SHA256: 00 - 1 bytes);", RunStyle::Plain}}};
    ASSERT_TRUE(write_minute_docx(fx.content()).ok());
    const std::string before = testsupport::file_bytes(target);

    // The content has to change, or a wrongly replaced minute would have the same bytes as the old
    // one and go unnoticed.
    fx.chapter3 = {{{"b.jpg (HASH SHA256: 11 - 2 bytes);", RunStyle::Plain}}};
    testsupport::FaultyFileSystem disk;
    c.arrange(disk);
    // Installed only after the good write, and declared after `disk` so that it is destroyed
    // first. The next round then starts on the normal file system again.
    platform::ScopedFileSystem use(disk);
    auto r = write_minute_docx(fx.content());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(testsupport::file_bytes(target), before);
    // The exact listing also catches a temporary file left beside the minute.
    EXPECT_EQ(testsupport::names_in(dir.path()), (std::vector<std::string>{"acervo", "minuta.docx"}));
    EXPECT_EQ(testsupport::names_in(dir.path() / "acervo"), c.acervo_after);
  }
}

TEST_F(DocxMinute, FailedFlushKeepsThePreviousFile) {
  ASSERT_TRUE(write_minute_docx(fx.content()).ok());
  const fs::path target = dir.path() / "minuta.docx";
  const std::string before = testsupport::file_bytes(target);
  fx.chapter3 = {{{"b.jpg (HASH SHA256: 11 - 2 bytes);", RunStyle::Plain}}};
  testsupport::FaultyFileSystem disk;
  disk.fail_flush(testsupport::temp_file_in(dir.path()), EIO);
  platform::ScopedFileSystem use(disk);
  auto r = write_minute_docx(fx.content());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, system_error_text(EIO));
  // Shows that the planned failure really took place, so the error does not come from somewhere
  // else.
  EXPECT_EQ(disk.failures(), 1);
  EXPECT_EQ(testsupport::file_bytes(target), before);
  EXPECT_EQ(testsupport::names_in(dir.path()), std::vector<std::string>{"minuta.docx"});
}

TEST_F(DocxMinute, LibreOfficeReadsTheTextInOrder) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "libreoffice not installed";
  fx.add_figure("p1.jpg", testing::make_jpeg(64, 48));
  ASSERT_TRUE(write_minute_docx(fx.content()).ok());
  // HOME points into the temporary folder, so LibreOffice keeps its profile there and leaves the
  // user's own alone.
  const std::string cmd = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                          "' soffice --headless --convert-to pdf --outdir out minuta.docx >/dev/null 2>&1 && "
                          "pdftotext -layout out/minuta.pdf out/minuta.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir.path() / "out" / "minuta.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> order = {"MINUTA DE ATA NOTARIAL", "CAPÍTULO 1", "5 de março de 2024:",
                                          "Ana", "Bom dia", "Tudo bem?", "Bruno", "CAPÍTULO 2",
                                          "Figura 1 — p1.jpg", "CAPÍTULO 3", "a.jpg (HASH SHA256"};
  std::size_t at = 0;
  for (const std::string& s : order) {
    // Each search starts behind the previous hit, so the loop proves the order and not just the
    // presence of the texts.
    auto p = text.find(s, at);
    ASSERT_NE(p, std::string::npos) << s << "\n" << text;
    at = p + s.size();
  }
  // The line feed inside the quote must survive as a break; if it were dropped, the two lines
  // would run together.
  EXPECT_EQ(text.find("Bom diaTudo"), std::string::npos);
}

}  // namespace
}  // namespace lav
