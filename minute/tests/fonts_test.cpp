/*
 * Checks the way from a font's registry record to the file that a text style gets. Records are
 * parsed into family, path, bold and italic; a lookup then picks one file from such a list, and
 * another function reduces the list to family names. These steps run on lists made here, while the
 * last test scans the fonts of the machine it runs on.
 */
#include "minute/fonts.hpp"

#include <gtest/gtest.h>


namespace lav {
namespace {

TEST(Fonts, RegistryRecordsParse) {
  struct Case {
    const char* name;
    std::string_view data;
    std::optional<InstalledFont> want;
  };
  const std::filesystem::path root = "/win";
  // Bold and italic are taken off the end of the name, in either letter case, but "Semibold" stays
  // in the family and still counts as bold, while "Black" does neither. A name that joins two
  // fonts with "&" keeps the first. A bare file name goes under root/Fonts, whereas a drive path
  // or an absolute path is kept as it is. A .ttc file or an empty family gives no font, and "
  // Bold" with nothing before it is itself the family.
  const std::vector<Case> cases = {
      {"Segoe UI Semibold Italic (TrueType)", "seguisbi.ttf", InstalledFont{"Segoe UI Semibold", "/win/Fonts/seguisbi.ttf", true, true}},
      {"Arial Black (TrueType)", "ariblk.ttf", InstalledFont{"Arial Black", "/win/Fonts/ariblk.ttf", false, false}},
      {"Arial Bold (TrueType)", "arialbd.ttf", InstalledFont{"Arial", "/win/Fonts/arialbd.ttf", true, false}},
      {"Times New Roman Bold Italic (TrueType)", "timesbi.ttf", InstalledFont{"Times New Roman", "/win/Fonts/timesbi.ttf", true, true}},
      {"Times New Roman BOLD (TrueType)", "TIMESBD.TTF", InstalledFont{"Times New Roman", "/win/Fonts/TIMESBD.TTF", true, false}},
      {"Cambria & Cambria Math (TrueType)", "cambria.otf", InstalledFont{"Cambria", "/win/Fonts/cambria.otf", false, false}},
      {"Foo Oblique (OpenType)", "D:\\Fonts\\x.otf", InstalledFont{"Foo", "D:\\Fonts\\x.otf", false, true}},
      {"DejaVu Sans Bold (TrueType)", "/usr/share/fonts/DejaVuSans-Bold.ttf", InstalledFont{"DejaVu Sans", "/usr/share/fonts/DejaVuSans-Bold.ttf", true, false}},
      {"Fira Regular (TrueType)", std::string_view("fira.ttf\0\0", 10), InstalledFont{"Fira", "/win/Fonts/fira.ttf", false, false}},
      {"Cambria & Math (TrueType)", "cambria.ttc", std::nullopt},
      {"Modern (Plotter)", "modern.fon", std::nullopt},
      {" Bold (TrueType)", "x.ttf", InstalledFont{"Bold", "/win/Fonts/x.ttf", true, false}},
      {" (TrueType)", "x.ttf", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_font_record(c.name, c.data, root), c.want);
  }
  // Trailing NULs of the data are dropped before the extension test.
  EXPECT_TRUE(parse_font_record("A (TrueType)", std::string_view("a.ttf\0\0", 7), root).has_value());
}

TEST(Fonts, FindFontPrecedence) {
  auto f = [](const char* family, const char* path, bool b, bool i) { return InstalledFont{family, path, b, i}; };
  const std::vector<InstalledFont> regular_italic = {f("Times New Roman", "r.ttf", false, false),
                                                     f("Times New Roman", "i.ttf", false, true)};
  const std::vector<InstalledFont> bold_italic_only = {f("Times New Roman", "bi.ttf", true, true)};
  // The bold face is spelt "ARIAL" on purpose: families must match whatever their letter case, or
  // "arial" bold would miss ab.ttf.
  const std::vector<InstalledFont> full = {f("Arial", "a.ttf", false, false), f("ARIAL", "ab.ttf", true, false),
                                           f("Arial", "ai.ttf", false, true), f("Arial", "abi.ttf", true, true)};
  struct Case {
    const std::vector<InstalledFont>* fonts;
    const char* family;
    bool bold, italic;
    std::optional<std::filesystem::path> want;
  };
  // An exact match of both flags wins, then a face with the same italic flag, then the first face
  // of the family. So bold italic asked of a regular and an italic face gives i.ttf, although
  // r.ttf comes first. A family that only shares a prefix gives nothing.
  const std::vector<Case> cases = {
      {&regular_italic, "times new roman", true, false, "r.ttf"},  // italic matches
      {&regular_italic, "Times New Roman", true, true, "i.ttf"},
      {&bold_italic_only, "Times New Roman", false, false, "bi.ttf"},  // first of the family
      {&full, "arial", true, false, "ab.ttf"},
      {&full, "Arial", true, true, "abi.ttf"},
      {&full, "Arial Narrow", false, false, std::nullopt},
      {&full, "Aria", false, false, std::nullopt},  // no substitution
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(find_font_in(*c.fonts, c.family, c.bold, c.italic), c.want);
  }
  EXPECT_EQ(find_font_in({}, "Arial", false, false), std::nullopt);
}

TEST(Fonts, FamilyListSortsAndDropsExactRepeats) {
  const std::vector<InstalledFont> fonts = {{"Times", "t1", false, false}, {"arial", "a0", false, false},
                                            {"Arial", "a1", false, false}, {"Times", "t2", true, false},
                                            {"ARIAL", "a2", false, false}, {"Arial", "a3", true, false}};
  // The sort ignores letter case and keeps the input order of equals, and then only neighbours
  // spelt alike merge. The two "Times" become one, but "Arial" stays twice because "ARIAL" lies
  // between them.
  EXPECT_EQ(font_family_list(fonts), (std::vector<std::string>{"arial", "Arial", "ARIAL", "Arial", "Times"}));
  EXPECT_TRUE(font_family_list({}).empty());
}

TEST(Fonts, InstalledFamiliesAreFound) {
  // The setup script installs DejaVu.
  auto families = font_family_list(scan_installed_fonts());
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
  // Asked for in lower case, to take the case-blind match through the real scan as well.
  auto bold = find_font_file("dejavu sans", true, false);
  ASSERT_TRUE(bold.has_value());
  EXPECT_EQ(bold->filename(), "DejaVuSans-Bold.ttf");
  EXPECT_FALSE(find_font_file("Nenhuma Fonte Assim", false, false).has_value());
}

}  // namespace
}  // namespace lav
