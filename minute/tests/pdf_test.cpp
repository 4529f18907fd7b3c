/*
 * Checks the PDF output at two levels. The PdfLayout tests run lay_out_minute against
 * RecordingCanvas, which stores the drawing calls in order, so positions can be compared with
 * hand-worked millimetres and no PDF is made. The PdfMinute tests write a real minuta.pdf into a
 * temporary folder with write_minute_pdf and read it back through command-line tools (qpdf,
 * poppler's programs, mutool) started by run(). Tests of failures put a FaultyFileSystem in place
 * for the length of a scope and then look at the error text and at which files remain. The
 * PdfMinutePictures tests bound how memory and time grow with the size of the minute.
 */
#include "minute/pdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "figure_fixtures.hpp"
#include "platform/file_system.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/growth.hpp"
#include "testsupport/memory_probe.hpp"
#include "testsupport/sanitizers.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

// One drawing call, in millimetres with y growing upwards from the bottom of the page. A page has
// only w and h set, a text has no w or h, and a picture or frame has its lower left corner in x
// and y, so its top is y + h.
struct Drawn {
  char kind;  // 'p' page, 't' text, 'i' picture, 'f' frame
  float x = 0, y = 0, w = 0, h = 0;
  std::string text;
  int font = 0;
  float size = 0;
};

// Stands in for the PDF library. The order of items is the order of the calls, and the tests rely
// on it to tell which page a text belongs to and to join the pieces of a broken word.
class RecordingCanvas : public PdfCanvas {
 public:
  // At 0 the measured width never exceeds the layout's own estimate, so positions follow the
  // estimate alone; a test sets a larger value to see the measured width take over.
  float real_mm_per_char = 0;  // the font's "real" advance per character
  std::vector<Drawn> items;
  void new_page(float w, float h) override { items.push_back({'p', 0, 0, w, h, {}, 0, 0}); }
  float text_width_mm(std::string_view t, int, float) override {
    std::size_t n = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped. "“Olá”" is 10 bytes but counts as 5.
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return real_mm_per_char * static_cast<float>(n);
  }
  void text(float x, float y, std::string_view t, int font, float size) override {
    items.push_back({'t', x, y, 0, 0, std::string(t), font, size});
  }
  bool picture(const FigureImage&, float x, float y, float w, float h) override {
    items.push_back({'i', x, y, w, h, {}, 0, 0});
    return true;
  }
  void frame(float x, float y, float w, float h) override { items.push_back({'f', x, y, w, h, {}, 0, 0}); }
  std::vector<Drawn> texts() const {
    std::vector<Drawn> out;
    for (const Drawn& d : items)
      if (d.kind == 't') out.push_back(d);
    return out;
  }
  int pages() const {
    int n = 0;
    for (const Drawn& d : items) n += d.kind == 'p';
    return n;
  }
};

// Returns the first exact match, or null. The pointer leads into the vector passed in, so callers
// keep the result of texts() in a variable; a temporary would be destroyed before the pointer is
// used.
const Drawn* find_text(const std::vector<Drawn>& t, std::string_view s) {
  for (const Drawn& d : t)
    if (d.text == s) return &d;
  return nullptr;
}

// The expected numbers come from a base size of 12: a line is 0.47 * 12 = 5.64 mm high and a
// character is estimated at 0.176 * 12 = 2.112 mm wide, so half a character is 1.056 mm.
TEST(PdfLayout, WorkedValuesOfTheDefaultPage) {
  testing::MinuteFixture fx;
  fx.chapter1.paragraphs = {{{"[12/03/2024 14:32] ", RunStyle::Plain},
                             {"Ana", RunStyle::Author},
                             {": ", RunStyle::Plain},
                             {"“Olá”", RunStyle::Quote},
                             {";", RunStyle::Plain}},
                            {{"segunda", RunStyle::Plain}}};
  fx.style.name_bold = true;
  RecordingCanvas canvas;
  lay_out_minute(canvas, fx.content(), {});
  auto t = canvas.texts();
  ASSERT_GE(t.size(), 8u);
  EXPECT_EQ(t[0].text, "MINUTA DE ATA NOTARIAL (rascunho — a conferir)");
  EXPECT_FLOAT_EQ(t[0].x, 20);
  // The top margin is at 277 mm and the heading has size 15, so its baseline lies 0.47 * 15 = 7.05
  // mm below: 277 - 7.05 = 269.95.
  EXPECT_NEAR(t[0].y, 269.95f, 1e-3);
  EXPECT_EQ(t[0].size, 15);
  EXPECT_EQ(t[0].font, kFontBold);
  // A gap of 2 mm and a line at size 14 follow: 269.95 - 2 - 6.58 = 261.37.
  EXPECT_NEAR(t[1].y, 269.95f - 2 - 0.47f * 14, 1e-3);  // chapter title at s + 2
  // Pieces: date and time half a character apart, the run's trailing
  // blank adds half a character before the author.
  const Drawn* date = find_text(t, "[12/03/2024");
  const Drawn* time = find_text(t, "14:32]");
  const Drawn* ana = find_text(t, "Ana");
  const Drawn* colon = find_text(t, ":");
  const Drawn* quote = find_text(t, "“Olá”");
  ASSERT_TRUE(date && time && ana && colon && quote);
  // "[12/03/2024" has 11 characters: 20 + 23.232 + 1.056 puts the time at 44.288. Its 6 characters
  // and the trailing blank then put the author at 44.288 + 12.672 + 1.056 = 58.016.
  EXPECT_NEAR(time->x, 20 + 11 * 2.112f + 1.056f, 1e-3);
  EXPECT_NEAR(ana->x, time->x + 6 * 2.112f + 1.056f, 1e-3);
  EXPECT_EQ(ana->font, kFontBold);
  EXPECT_NEAR(quote->x, colon->x + 2.112f + 1.056f, 1e-3);
  const Drawn* second = find_text(t, "segunda");
  ASSERT_TRUE(second);
  EXPECT_NEAR(date->y - second->y, 5.64f, 1e-3);
  EXPECT_FLOAT_EQ(second->x, 20);
  // No figures: the single-line notice at the base size.
  const Drawn* none = find_text(t, "(nenhuma imagem no período selecionado)");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->font, kFontRegular);
  EXPECT_EQ(canvas.pages(), 1);
}

TEST(PdfLayout, PagesBreakAtTheBottomMargin) {
  testing::MinuteFixture fx;
  // Sixty lines of 5.64 mm need 338 mm, more than the 257 mm between the margins but less than two
  // pages. The underscore matters: with a blank, each paragraph would be drawn as two pieces at
  // the same y, and the strict comparison below would fail.
  for (int i = 0; i < 60; ++i) fx.chapter1.paragraphs.push_back({{"linha_" + std::to_string(i), RunStyle::Plain}});
  RecordingCanvas canvas;
  lay_out_minute(canvas, fx.content(), {});
  EXPECT_EQ(canvas.pages(), 2);
  float prev = 1000;
  for (const Drawn& d : canvas.items) {
    // A new page starts again at the top, so the falling order of y holds only within a page; 1000
    // is above any position on it.
    if (d.kind == 'p') prev = 1000;
    if (d.kind != 't') continue;
    EXPECT_GE(d.y, 20.0f) << d.text;
    EXPECT_LT(d.y, prev) << d.text;
    prev = d.y;
  }
  // The first line of the new page sits one line below the top margin.
  std::size_t page2 = 0;
  // Finds the index of the second page item; n goes up only for items of kind 'p'. Index 0 belongs
  // to the first page, so page2 still being 0 afterwards means there was no second page.
  for (std::size_t i = 0, n = 0; i < canvas.items.size(); ++i)
    if (canvas.items[i].kind == 'p' && ++n == 2) page2 = i;
  ASSERT_GT(page2, 0u);
  EXPECT_NEAR(canvas.items[page2 + 1].y, 277 - 5.64f, 1e-3);
}

TEST(PdfLayout, LongPiecesLineFeedsAndRealAdvances) {
  testing::MinuteFixture fx;
  const std::string digest(200, 'a');  // 422 mm by the estimate
  fx.chapter1.title = std::string(120, 'T');
  fx.chapter1.paragraphs = {{{"x " + digest, RunStyle::Plain}},
                            {{"Bom dia\nTudo bem?", RunStyle::Quote}},
                            {{"WWWW", RunStyle::Plain}, {"next", RunStyle::Plain}}};
  RecordingCanvas canvas;
  // At 3 mm a character the 170 mm line holds 56 characters, where the estimate would allow 80.
  // Breaking by the estimate alone would run past the right margin.
  canvas.real_mm_per_char = 3.0f;  // wider than the 2.112 estimate
  lay_out_minute(canvas, fx.content(), {});
  auto t = canvas.texts();
  std::string joined, title;
  for (const Drawn& d : t) {
    // The right margin is at 210 - 20 = 190 mm; the extra 0.001 absorbs float rounding. The font
    // argument is 0 because this canvas ignores it.
    EXPECT_LE(d.x + canvas.text_width_mm(d.text, 0, d.size), 190.001f) << d.text;
    // Collects the pieces made of nothing but the repeated letter, in drawing order. Joined
    // together they must give back the whole word, so a character dropped or doubled at a break
    // shows up.
    if (d.text.find_first_not_of('a') == std::string::npos) joined += d.text;
    if (d.text.find_first_not_of('T') == std::string::npos) title += d.text;
  }
  EXPECT_EQ(joined, digest);  // broken at the line width, nothing lost
  EXPECT_EQ(title, fx.chapter1.title);
  const Drawn* bom = find_text(t, "Bom");
  const Drawn* tudo = find_text(t, "dia\nTudo");
  // A line feed inside a run must separate pieces, so no drawn text may contain one.
  EXPECT_EQ(tudo, nullptr);
  const Drawn* dia = find_text(t, "dia");
  const Drawn* tudo2 = find_text(t, "Tudo");
  ASSERT_TRUE(bom && dia && tudo2);
  EXPECT_NEAR(dia->y - tudo2->y, 5.64f, 1e-3);
  EXPECT_FLOAT_EQ(tudo2->x, 20);
  const Drawn* w = find_text(t, "WWWW");
  const Drawn* next = find_text(t, "next");
  ASSERT_TRUE(w && next);
  // The runs touch without a blank, so the second starts exactly where the first ends: 4 * 3 = 12
  // mm further on.
  EXPECT_NEAR(next->x, w->x + 12.0f, 1e-3);  // the real advance, not 8.448
}

TEST(PdfLayout, CrLfAndCrLfEachBreakOneLine) {
  testing::MinuteFixture fx;
  // The title and the runs are laid out in different ways, so both get the same mix of CR, CRLF
  // and LF. A CRLF counted as two breaks would put t3 two lines below t2 instead of one.
  fx.chapter1.title = "t1\rt2\r\nt3\nt4";                                   // one text line
  fx.chapter1.paragraphs = {{{"p1\rp2\r\np3\np4\r\r", RunStyle::Quote}, {"p5", RunStyle::Plain}}};  // runs
  RecordingCanvas canvas;
  lay_out_minute(canvas, fx.content(), {});
  const std::vector<Drawn> t = canvas.texts();
  for (const char* first : {"t", "p"}) {
    SCOPED_TRACE(first);
    const Drawn* prev = nullptr;
    for (int i = 1; i <= 4; ++i) {
      const Drawn* d = find_text(t, first + std::to_string(i));
      ASSERT_TRUE(d) << i;
      EXPECT_FLOAT_EQ(d->x, 20);
      if (prev) {
        // The line height follows the size of the text itself, which lets one check serve both
        // cases: 6.58 mm for the title at size 14 and 5.64 mm for the paragraph at size 12.
        EXPECT_NEAR(prev->y - d->y, 0.47f * d->size, 1e-3) << i;
      }
      prev = d;
    }
  }
  // Two CRs at the end of a run: an empty line, then the next run.
  const Drawn* p4 = find_text(t, "p4");
  const Drawn* p5 = find_text(t, "p5");
  ASSERT_TRUE(p4 && p5);
  EXPECT_NEAR(p4->y - p5->y, 2 * 5.64f, 1e-3);
  for (const Drawn& d : t) EXPECT_EQ(d.text.find('\r'), std::string::npos) << d.text;
}

TEST(PdfLayout, FigureRowsCaptionsFramesAndFit) {
  std::vector<FigureImage> figs(3);
  for (std::size_t i = 0; i < figs.size(); ++i) {
    figs[i].number = i + 1;
    figs[i].name = "IMG-00" + std::to_string(i + 1) + ".jpg";
  }
  testing::MinuteFixture fx;
  RecordingCanvas canvas;
  lay_out_minute(canvas, fx.content(), figs);
  const std::vector<Drawn> texts = canvas.texts();
  const Drawn* cap = find_text(texts, "Figura 1 — IMG-001.jpg");
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->size, 8);
  EXPECT_EQ(cap->font, kFontBold);
  EXPECT_FLOAT_EQ(cap->x, 21);
  std::vector<Drawn> frames, pictures;
  for (const Drawn& d : canvas.items) {
    if (d.kind == 'f') frames.push_back(d);
    if (d.kind == 'i') pictures.push_back(d);
  }
  ASSERT_EQ(frames.size(), 3u);
  // The caption's baseline lies 3.2 mm below the top edge of its frame, so the row's top is
  // derived from it and the other positions are checked against that.
  const float top = cap->y + 3.2f;
  EXPECT_NEAR(frames[0].y + frames[0].h, top, 1e-3);
  // The frame encloses a caption band of 5.1 mm above a picture 55 mm high, 60.1 mm in all.
  EXPECT_NEAR(frames[0].h, 55 + 5.1f, 1e-3);
  // A picture 55 mm high at 4:3 is 73.333 mm wide, and 4 mm separate two frames. Three of them
  // would need 228 mm, more than the 170 mm line, so the third goes to a second row 4 mm below the
  // first.
  EXPECT_NEAR(frames[1].x, 20 + 73.333f + 4, 1e-2);
  EXPECT_NEAR(pictures[0].y, top - 5.1f - 55, 1e-3);
  EXPECT_NEAR(frames[2].y + frames[2].h, top - 60.1f - 4, 1e-3);  // second row

  // A row taller than the page is scaled down to fit one.
  fx.layout.page_h_mm = 100;
  fx.layout.figs_por_linha = 1;
  std::vector<FigureImage> tall(1);
  tall[0].aspect = 0.25f;
  tall[0].number = 1;
  RecordingCanvas small;
  lay_out_minute(small, fx.content(), tall);
  for (const Drawn& d : small.items) {
    if (d.kind != 'f') continue;
    EXPECT_GE(d.y, 20.0f);
    EXPECT_LE(d.y + d.h, 80.0f);
  }
}

// The area inside the margins is 80 by 40 mm. With gaps of 4 mm, sixteen pictures in a row leave
// 20 mm for all of them, 1.25 mm each, so a caption needs many lines and its band has to shrink
// along with the picture.
TEST(PdfLayout, CaptionBandsShrinkWithRowsTallerThanThePage) {
  testing::MinuteFixture fx;
  fx.layout.page_w_mm = 100;
  fx.layout.page_h_mm = 60;
  fx.layout.margin_left_mm = fx.layout.margin_right_mm = fx.layout.margin_top_mm = fx.layout.margin_bottom_mm = 10;
  std::vector<FigureImage> figs(16);
  for (std::size_t i = 0; i < figs.size(); ++i) {
    figs[i].number = i + 1;
    figs[i].name = "IMG-20240312-WA00" + std::to_string(10 + i) + ".jpg";
  }
  for (std::uint32_t per_row : {8u, 16u}) {
    SCOPED_TRACE(per_row);
    fx.layout.figs_por_linha = per_row;
    RecordingCanvas canvas;
    lay_out_minute(canvas, fx.content(), figs);
    std::string drawn, wanted;
    for (const Drawn& d : canvas.items) {
      if (d.kind == 'p') continue;
      EXPECT_GE(d.y, 10.0f - 1e-3f) << d.kind << " " << d.text;
      EXPECT_LE(d.y + d.h, 50.0f + 1e-3f) << d.kind << " " << d.text;
      EXPECT_GE(d.x, 10.0f - 1e-3f) << d.kind << " " << d.text;
      // Captions are drawn at size 8 or, when shrunk, smaller, while the other texts are larger.
      // The size is therefore enough to pick out the caption lines.
      if (d.kind == 't' && d.size < 8.001f) drawn += d.text;  // caption lines
    }
    // Every caption whole, in order (lines are cut at blanks).
    for (const FigureImage& f : figs) wanted += figure_caption(f.number, f.name);
    // A line cut at a blank does not draw that blank, so blanks are removed from both strings
    // before comparing; a lost or reordered letter still makes them differ.
    std::erase(wanted, ' ');
    std::erase(drawn, ' ');
    EXPECT_EQ(drawn, wanted);
  }
}

TEST(PdfLayout, StandardFontsAndEstimates) {
  EXPECT_EQ(standard_font_name("Consolas", false, false), "Courier");
  EXPECT_EQ(standard_font_name("Microsoft Sans Serif", true, false), "Times-Bold");
  EXPECT_EQ(standard_font_name("Arial", true, true), "Helvetica-BoldOblique");
  EXPECT_EQ(standard_font_name("Times New Roman", false, true), "Times-Italic");
  // The estimate is in millimetres per character and per point of size. Courier's advance is 0.6
  // of the size, and a point is 0.3528 mm, which gives 0.212.
  EXPECT_FLOAT_EQ(char_width_estimate("Consolas"), 0.212f);
  EXPECT_FLOAT_EQ(char_width_estimate("Microsoft Sans Serif"), 0.176f);
}

// Runs the command through the shell and returns its standard output, binary bytes included. Error
// messages are left out unless the command redirects them with 2>&1, and the exit status is
// dropped, so callers judge by the text alone. If the pipe cannot be opened, the result is empty.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// GoogleTest builds a new object for each test, so each one starts with an empty folder and a
// fresh minute.
class PdfMinute : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.folder = dir.path();
    // The author's name mixes two cases: the Cyrillic letters are outside WinAnsi and need the
    // Unicode fallback font, and the Han character is expected to be in no installed font at all.
    fx.chapter1.paragraphs = {{{"[12/03/2024 14:32] ", RunStyle::Plain},
                               {"Анна 李", RunStyle::Author},
                               {": ", RunStyle::Plain},
                               {"“Bom dia\nTudo bem?”", RunStyle::Quote}}};
    fx.chapter3 = {{{"a.jpg (HASH SHA256: 00 - 1 bytes);", RunStyle::Plain}}};
  }
  std::string pdf() const { return (dir.path() / "minuta.pdf").string(); }
  testing::TempDir dir;
  testing::MinuteFixture fx;
};

// A JPEG of noise, which compresses little: about as many bytes as pixels.
std::string noise_jpeg(unsigned w, unsigned h, unsigned seed) {
  testing::JpegRecipe recipe;
  recipe.w = w;
  recipe.h = h;
  recipe.quality = 90;
  // A xorshift generator that holds 0 stays at 0 for good; the + 1 gives even seed 0 a usable
  // start. The same seed yields the same picture on each run.
  std::uint32_t x = seed * 2654435761u + 1;
  // The state is captured by reference and carries on from row to row, so rows differ. The recipe
  // is used up by encode_jpeg before x goes out of scope.
  recipe.fill = [&x](unsigned, std::vector<unsigned char>& row) {
    for (unsigned char& b : row) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<unsigned char>(x);
    }
  };
  return testing::encode_jpeg(recipe);
}

// The JPEG with comment segments of `bytes` in all right after its start,
// so that its frame header lies that far in.
std::string with_long_header(const std::string& jpeg, std::size_t bytes) {
  std::string comments;
  while (bytes > 0) {
    // The length field of a JPEG segment has 16 bits and counts its own two bytes, so one comment
    // can hold at most 65,533 bytes. 100,000 bytes become segments of 60,000 and 40,000, with
    // lengths 60,002 and 40,002 written high byte first.
    const std::size_t n = std::min<std::size_t>(bytes, 60'000);
    comments += "\xFF\xFE";
    comments += static_cast<char>((n + 2) >> 8);
    comments += static_cast<char>((n + 2) & 0xFF);
    comments += std::string(n, 'c');
    bytes -= n;
  }
  // The first two bytes are the start-of-image marker, which must stay in front; the comments go
  // between it and the rest.
  return jpeg.substr(0, 2) + comments + jpeg.substr(2);
}

TEST_F(PdfMinute, WrittenFileChecksOut) {
  fx.add_figure("p1.jpg", testing::make_jpeg(64, 48));
  fx.add_figure("p2.png", testing::make_png(30, 40));
  // A picture that cannot be decoded does not fail the minute: its caption "Figura 3 — p3.jpg" is
  // still expected in the text below.
  fx.add_figure("p3.jpg", "damaged");
  fx.add_figure("p4.jpg", with_long_header(testing::make_jpeg(50, 20), 100'000));
  testing::JpegRecipe grey;
  grey.w = 20, grey.h = 10, grey.components = 1, grey.in_space = JCS_GRAYSCALE;
  grey.fill = [](unsigned y, std::vector<unsigned char>& row) { std::fill(row.begin(), row.end(), y * 20); };
  fx.add_figure("p5.jpg", testing::encode_jpeg(grey));
  testing::JpegRecipe arithmetic = grey;
  // The width of 22 instead of 20 tells this picture apart from the grey one in the pdfimages
  // list.
  arithmetic.w = 22, arithmetic.arithmetic = true;
  fx.add_figure("p6.jpg", testing::encode_jpeg(arithmetic));
  fx.style.font_family = "Liberation Serif";
  auto r = write_minute_pdf(fx.content());
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, dir.path() / "minuta.pdf");
  EXPECT_NE(run("qpdf --check " + pdf() + " 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
  const std::string fonts = run("pdffonts " + pdf() + " 2>/dev/null");
  // The plus sign ends the tag that marks an embedded subset, so this shows the font itself is in
  // the file and not merely named.
  EXPECT_NE(fonts.find("+LiberationSerif"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("Times-Roman"), std::string::npos) << fonts;
  const std::string images = run("pdfimages -list " + pdf() + " 2>/dev/null");
  // "jpeg" in the last column means the stream was stored as it was; "image" means decoded pixels.
  EXPECT_NE(images.find("   64    48  rgb     3   8  jpeg"), std::string::npos) << images;
  EXPECT_NE(images.find("   50    20  rgb     3   8  jpeg"), std::string::npos) << images;
  EXPECT_NE(images.find("   30    40  rgb"), std::string::npos) << images;
  EXPECT_NE(images.find("   20    10  gray    1   8  jpeg"), std::string::npos) << images;
  // Arithmetic coding, which readers need not know, goes in decoded.
  EXPECT_NE(images.find("   22    10  rgb     3   8  image"), std::string::npos) << images;
  // Each JPEG is the copy's bytes, as they lie in "acervo".
  run("cd " + dir.path().string() + " && pdfimages -j minuta.pdf img");
  EXPECT_EQ(testsupport::file_bytes(dir.path() / "img-000.jpg"), testsupport::file_bytes(dir.path() / "acervo/p1.jpg"));
  // pdfimages numbers the pictures it finds from 000. The damaged p3.jpg leaves none behind, so
  // p1, p2 and p4 become 000, 001 and 002.
  EXPECT_EQ(testsupport::file_bytes(dir.path() / "img-002.jpg"), testsupport::file_bytes(dir.path() / "acervo/p4.jpg"));
  const std::string text = run("pdftotext " + pdf() + " - 2>/dev/null");
  const std::vector<std::string> order = {"MINUTA DE ATA NOTARIAL", "CAPÍTULO 1", "Анна", "Bom dia", "Tudo bem?",
                                          "CAPÍTULO 2", "Figura 1 — p1.jpg", "Figura 3 — p3.jpg", "CAPÍTULO 3",
                                          "a.jpg (HASH SHA256"};
  std::size_t at = 0;
  for (const std::string& s : order) {
    // Each search starts where the last match ended, so the strings must appear in this order and
    // not merely somewhere.
    auto p = text.find(s, at);
    ASSERT_NE(p, std::string::npos) << s << "\n" << text;
    at = p + s.size();
  }
  // A character no installed font holds is written as its code.
  EXPECT_NE(text.find("[U+674E]"), std::string::npos) << text;
  EXPECT_EQ(run("head -c 8 " + pdf()), "%PDF-1.3");
}

TEST_F(PdfMinute, FailedRenameKeepsThePreviousFile) {
  ASSERT_TRUE(write_minute_pdf(fx.content()).ok());
  const std::string before = testsupport::file_bytes(pdf());
  // Changes the content, so that a file replaced in spite of the failed rename would differ from
  // the bytes kept in before.
  fx.chapter3 = {{{"b.jpg (HASH SHA256: 11 - 2 bytes);", RunStyle::Plain}}};
  testsupport::FaultyFileSystem disk;
  disk.fail_rename(testsupport::name_contains("minuta.pdf"), EXDEV);
  platform::ScopedFileSystem use(disk);
  auto r = write_minute_pdf(fx.content());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, system_error_text(EXDEV));
  EXPECT_EQ(disk.failures(), 1);
  EXPECT_EQ(testsupport::file_bytes(pdf()), before);
  // The document is written under a temporary name and then renamed; after the failure that
  // temporary file must be gone too.
  EXPECT_EQ(testsupport::names_in(dir.path()), std::vector<std::string>{"minuta.pdf"});
}

// A write that fails (the disk full after a few bytes, or at once) says
// what failed, with the system's text; no temporary file stays.
TEST_F(PdfMinute, AFailedWriteSaysWhy) {
  for (std::size_t after : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE(after);
    testsupport::FaultyFileSystem disk;
    disk.fail_write_after(testsupport::temp_file_in(dir.path()), after, ENOSPC);
    platform::ScopedFileSystem use(disk);
    auto r = write_minute_pdf(fx.content());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "falha ao gravar o PDF: " + system_error_text(ENOSPC));
    // One failure means that nothing more was written to the file after the first error.
    EXPECT_EQ(disk.failures(), 1);
    EXPECT_EQ(testsupport::names_in(dir.path()), std::vector<std::string>{});
  }
}

// The pictures wait on the disk until the document is written, and go into
// the file one after the other: the peak memory of the writing does not
// grow with the pictures the minute shows (a tenth of their bytes leaves
// room for their captions and the allocator's own ways).
TEST(PdfMinutePictures, ThePeakDoesNotGrowWithThePictures) {
  if (testsupport::kUnderAddressSanitizer) GTEST_SKIP() << "peak memory under AddressSanitizer is not its own";
  const std::string photo = noise_jpeg(1024, 768, 1);
  const std::string png = testing::make_png(640, 480);
  const long long per_pair = static_cast<long long>(photo.size()) + 640 * 480 * 3;  // the PNG goes in as RGB
  // The folder and the pictures are prepared outside the measured function, so only the writing
  // counts. A failed write ends the process at once with status 3, without running destructors.
  auto peak = [&](int pairs) {
    testing::TempDir dir;
    testing::MinuteFixture fx;
    fx.folder = dir.path();
    for (int i = 0; i < pairs; ++i) {
      fx.add_figure("IMG-" + std::to_string(i) + ".jpg", photo);
      fx.add_figure("PNG-" + std::to_string(i) + ".png", png);
    }
    return test::peak_memory_growth([&] {
      if (!write_minute_pdf(fx.content())) std::_Exit(3);
    });
  };
  const long long few = peak(4), many = peak(28);
  ASSERT_GE(few, 0);
  ASSERT_GE(many, 0);
  // The larger minute has 24 more pairs, and the growth allowed is a tenth of their bytes. The
  // PNGs alone, at 921,600 bytes each as RGB, contribute about 2.2 MB to that limit.
  EXPECT_LT(many - few, 24 * per_pair / 10) << "4 pictures of each kind: " << few << " bytes; 28: " << many;
}

// The time of the PDF grows with the length of the minute, its pictures
// included, no faster.
TEST(PdfMinutePictures, TimeGrowsLinearly) {
  const std::string photo = testing::make_jpeg(64, 48);
  // Prepares a minute of n paragraphs and n / 20 pictures, then returns the function to be timed.
  // The shared pointers captured by that function keep the folder and the content alive after this
  // one has returned.
  testsupport::expect_linear_growth([&](std::size_t n) -> std::function<void()> {
    auto dir = std::make_shared<testing::TempDir>();
    auto fx = std::make_shared<testing::MinuteFixture>();
    fx->folder = dir->path();
    for (std::size_t i = 0; i < n / 20; ++i) fx->add_figure("IMG-" + std::to_string(i) + ".jpg", photo);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string text = "“Mensagem número " + std::to_string(i) + " com algum texto”";
      fx->chapter1.paragraphs.push_back({{"[12/03/2024 14:32] ", RunStyle::Plain},
                                         {"Ana", RunStyle::Author},
                                         {": ", RunStyle::Plain},
                                         {text, RunStyle::Quote}});
    }
    return [dir, fx] {
      auto r = write_minute_pdf(fx->content());
      ASSERT_TRUE(r.ok()) << r.error().text;
    };
  });
}

// A picture whose copy is gone by the time the document is written fails
// the minute, saying why; the previous file stays.
TEST_F(PdfMinute, APictureGoneBeforeTheWritingFailsIt) {
  ASSERT_TRUE(write_minute_pdf(fx.content()).ok());
  const std::string before = testsupport::file_bytes(pdf());
  fx.add_figure("p1.jpg", testing::make_jpeg(64, 48));
  testsupport::FaultyFileSystem disk;
  // The copy is removed at the moment it is opened for reading, so it still exists for any step
  // that comes before. The hook is set after add_figure has put the picture in place.
  disk.on_open_read(testsupport::name_contains("p1.jpg"), [](const fs::path& p) { fs::remove(p); });
  platform::ScopedFileSystem use(disk);
  auto r = write_minute_pdf(fx.content());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "falha ao gravar o PDF: " + system_error_text(ENOENT));
  EXPECT_EQ(testsupport::file_bytes(pdf()), before);
  // The parentheses around the vector are needed: the preprocessor does not treat braces as
  // grouping, so the comma would split the macro's argument.
  EXPECT_EQ(testsupport::names_in(dir.path()), (std::vector<std::string>{"acervo", "minuta.pdf"}));
}

TEST_F(PdfMinute, WordsTooLongForOneMeasureAreBrokenNotFatal) {
  // libharu cannot measure 65,534 characters or more in one call.
  const std::string word(70'000, 'q');
  fx.chapter1.paragraphs = {{{"x " + word, RunStyle::Plain}}};
  // One family resolves to a standard font and the other to an embedded one, so the limit is met
  // with both kinds.
  for (const char* family : {"Times New Roman", "Liberation Serif"}) {
    SCOPED_TRACE(family);
    fx.style.font_family = family;
    fx.chapter1.title = family + (" " + word);  // a text line, not runs
    auto r = write_minute_pdf(fx.content());
    ASSERT_TRUE(r.ok()) << r.error().text;
    const std::string text = run("pdftotext " + pdf() + " - 2>/dev/null");
    // The word is in the title and in the paragraph, and no other text of the minute has a q, so
    // the count shows that both came through whole across all the breaks.
    EXPECT_EQ(std::count(text.begin(), text.end(), 'q'), 2 * 70'000);
  }
}

TEST_F(PdfMinute, EmbeddedFontsMapTheirCodesToUnicode) {
  fx.style.font_family = "Liberation Serif";
  ASSERT_TRUE(write_minute_pdf(fx.content()).ok());
  const std::string qdf = (dir.path() / "qdf.pdf").string();
  // Rewrites the file uncompressed and without object streams, so that the references to the
  // Unicode maps can be found as plain text by the pattern below.
  run("qpdf --qdf --object-streams=disable " + pdf() + " " + qdf);
  const std::string all = run("cat " + qdf);
  std::regex ref("/ToUnicode (\\d+) 0 R");
  std::size_t maps = 0;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), ref); it != std::sregex_iterator(); ++it, ++maps) {
    const std::string map = run("qpdf --show-object=" + (*it)[1].str() + " --filtered-stream-data " + qdf);
    // A map to Unicode lists its entries as bfchar or bfrange; a cidrange belongs to the other
    // kind of CMap, which turns codes into glyph numbers.
    EXPECT_EQ(map.find("begincidrange"), std::string::npos) << map;
    EXPECT_NE(map.find("/CMapType 2"), std::string::npos) << map;
    // Only the map of the font that holds the Cyrillic letters has this code; 0410 is "А" and 043D
    // is "н".
    if (map.find("<0410>") != std::string::npos) {
      // DejaVu Sans, the fallback: "Анна" maps to itself.
      EXPECT_NE(map.find("<0410> <0410>"), std::string::npos) << map;
      EXPECT_NE(map.find("<043D> <043D>"), std::string::npos) << map;
    }
  }
  EXPECT_GE(maps, 2u);  // Liberation Serif and the fallback
  const std::string poppler = run("pdftotext " + pdf() + " - 2>&1");
  EXPECT_NE(poppler.find("Анна"), std::string::npos) << poppler;
  // Leaving off the first letter matches both "Error" and "error"; the 2>&1 above brings poppler's
  // messages into the string.
  EXPECT_EQ(poppler.find("rror"), std::string::npos) << poppler;
  // The skip comes last on purpose of order: the checks above have already run and count even
  // where mutool is absent.
  if (std::system("command -v mutool >/dev/null 2>&1") != 0) GTEST_SKIP() << "mutool (mupdf-tools) not installed";
  const std::string mupdf = run("mutool draw -q -F txt -o - " + pdf() + " 2>/dev/null");
  for (const char* s : {"Анна", "“Bom dia", "Tudo bem?”", "CAPÍTULO 3", "a.jpg (HASH SHA256"}) {
    EXPECT_NE(mupdf.find(s), std::string::npos) << s << "\n" << mupdf;
  }
}

TEST_F(PdfMinute, StandardFontFallbacks) {
  struct Case {
    const char* family;
    const char* regular;
    const char* bold;
  };
  for (const Case& c : {Case{"Times New Roman", "Times-Roman", "Times-Bold"}, Case{"Consolas", "Courier", "Courier-Bold"},
                        Case{"Arial", "Helvetica", "Helvetica-Bold"}}) {
    SCOPED_TRACE(c.family);
    fx.style.font_family = c.family;
    ASSERT_TRUE(write_minute_pdf(fx.content()).ok());
    const std::string fonts = run("pdffonts " + pdf() + " 2>/dev/null");
    // The blank after the name keeps "Courier" from matching "Courier-Bold", so the regular and
    // the bold font must each be listed.
    EXPECT_NE(fonts.find(std::string(c.regular) + " "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find(std::string(c.bold) + " "), std::string::npos) << fonts;
    // The Cyrillic name, outside WinAnsi, comes from the Unicode fallback.
    EXPECT_NE(fonts.find("+DejaVuSans"), std::string::npos) << fonts;
    EXPECT_NE(run("pdftotext " + pdf() + " - 2>/dev/null").find("Анна"), std::string::npos);
  }
}

}  // namespace
}  // namespace lav
