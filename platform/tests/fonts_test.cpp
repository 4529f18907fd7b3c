/*
 * Checks the order of font records, the records of the fonts installed on the machine running the
 * tests, and the character coverage read from a font file.
 */
#include "platform/fonts.hpp"

#include <gtest/gtest.h>

namespace lav::platform {
namespace {

TEST(InstalledFonts, SystemFoldersComeBeforeTheUsers) {
  // "/home/uu" shares the text prefix "/home/u" but is another folder, so x.ttf must sort with the
  // system files.
  std::vector<FontRecord> r = {{"U2 (TrueType)", "/home/u/.fonts/b.ttf"},
                               {"S2 (TrueType)", "/usr/share/fonts/z.ttf"},
                               {"U1 (TrueType)", "/home/u/.local/share/fonts/a.ttf"},
                               {"S1 (TrueType)", "/usr/local/share/fonts/a.ttf"},
                               {"S0 (TrueType)", "/home/uu/x.ttf"}};
  order_font_records(r, "/home/u");
  std::vector<std::string> files;
  for (auto& x : r) files.push_back(x.file);
  // Paths, not names, decide within each group: U2 precedes U1 because ".fonts" sorts before
  // ".local".
  EXPECT_EQ(files, (std::vector<std::string>{"/home/uu/x.ttf", "/usr/local/share/fonts/a.ttf",
                                             "/usr/share/fonts/z.ttf", "/home/u/.fonts/b.ttf",
                                             "/home/u/.local/share/fonts/a.ttf"}));
}

TEST(InstalledFonts, InstalledFontsAsRegistryRecords) {
  auto records = installed_font_records();
  bool found = false;
  for (const FontRecord& r : records) {
    EXPECT_TRUE(r.name.ends_with(" (TrueType)")) << r.name;
    EXPECT_TRUE(std::filesystem::path(r.file).is_absolute()) << r.file;
    // A later record of the same name overwrites the result, so the last one decides.
    if (r.name == "DejaVu Sans Bold (TrueType)") found = std::filesystem::path(r.file).filename() == "DejaVuSans-Bold.ttf";
  }
  EXPECT_TRUE(found);
}

TEST(InstalledFonts, CoverageOfAFontFile) {
  auto files = font_files_covering(U'Ж');
  // Stops here on an empty list, since front() would then be undefined.
  ASSERT_FALSE(files.empty());
  auto charset = FontCharset::of_file(files.front());
  ASSERT_TRUE(charset);
  EXPECT_TRUE(charset->has(U'Ж'));
  EXPECT_FALSE(charset->has(U'\U0010FFFD'));
  EXPECT_FALSE(FontCharset::of_file("/nao/existe.ttf"));
}

}  // namespace
}  // namespace lav::platform
