/*
 * Checks the manifest, which lists each copy's name, size and SHA-256, and the chapter 3 made from
 * it. The fixture writes real files for the hashing tests, while the chapter tests use entries
 * made by hand. The chapter comes out as plain text and as styled runs, and the two differ in
 * their title and separators.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "minute/manifest.hpp"
#include "testsupport/testsupport.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

class Manifest : public ::testing::Test {
 protected:
  // The files on disk are called f0, f1 and so on, apart from the name listed. That lets two
  // entries share "a.jpg" and keeps "b.jpg" and "B.jpg" apart on a disk that ignores case. The
  // unnamed stream closes at the end of its statement, so the bytes are written before the path is
  // returned.
  MediaCopy file(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / ("f" + std::to_string(n_++));
    std::ofstream(p, std::ios::binary) << bytes;
    return {name, p};
  }
  // Must stay above dir_, which is initialised from it.
  testsupport::TempDir tmp_{"lavrato-manifest"};
  fs::path dir_ = tmp_.path();
  int n_ = 0;
};

TEST_F(Manifest, DigestsSizesAndByteOrder) {
  std::string big(200'000, 'x');  // spans several read blocks
  std::vector<MediaCopy> copies = {file("b.jpg", "abc"), file("B.jpg", ""), file("a.jpg", big),
                                   file("IMG-2.jpg", "2"), file("IMG-10.jpg", "10"), file("a.jpg", "dup")};
  auto m = build_manifest(copies);
  ASSERT_TRUE(m.ok()) << m.error().text;
  std::vector<std::string> names;
  for (auto& e : *m) names.push_back(e.name);
  // Plain byte order, not a natural or case-blind sort: capitals come before small letters, and
  // "IMG-10" before "IMG-2" because '1' is below '2'.
  EXPECT_EQ(names, (std::vector<std::string>{"B.jpg", "IMG-10.jpg", "IMG-2.jpg", "a.jpg", "a.jpg", "b.jpg"}));
  EXPECT_EQ((*m)[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ((*m)[0].size, 0u);
  EXPECT_EQ((*m)[3].size, 200'000u);  // stable: the first a.jpg stays first
  EXPECT_EQ((*m)[4].size, 3u);
  EXPECT_EQ((*m)[5].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Manifest, MissingCopyFailsWithSystemText) {
  // The first copy is readable, so this shows that one missing file fails the whole manifest
  // instead of being left out.
  std::vector<MediaCopy> copies = {file("a", "1"), {"gone", dir_ / "gone"}};
  auto m = build_manifest(copies);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().text, system_error_text(ENOENT));
}

TEST(Chapter3, TextAndRuns) {
  std::string h1(64, '1'), h2(64, '2');
  std::vector<ManifestEntry> m = {{"a.jpg", h1, 48213}, {"b/c.opus", h2, 0}};
  std::string head = "CAPÍTULO 3 — MANIFESTO DE ARQUIVOS\n\n";
  std::string e1 = "a.jpg (HASH SHA256: " + h1 + " - 48213 bytes);";
  std::string e2 = "b/c.opus (HASH SHA256: " + h2 + " - 0 bytes);";
  EXPECT_EQ(chapter3_text(m, false, false), head + e1 + "\n" + e2 + "\n");
  // In continuous text each entry ends with a space, the last one too; in the runs below a space
  // stands only between entries. The text also carries the chapter's heading, which the runs lack.
  EXPECT_EQ(chapter3_text(m, true, true), head + "1) " + e1 + " 2) " + e2 + " ");
  EXPECT_EQ(chapter3_text({}, true, true), head);

  auto lines = chapter3_runs(m, true, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (Paragraph{{"2) ", RunStyle::EntryNumber}, {e2, RunStyle::Plain}}));
  auto one = chapter3_runs(m, true, true);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Paragraph{{"1) ", RunStyle::EntryNumber},
                               {e1, RunStyle::Plain},
                               {" ", RunStyle::Plain},
                               {"2) ", RunStyle::EntryNumber},
                               {e2, RunStyle::Plain}}));
  EXPECT_TRUE(chapter3_runs({}, false, false).empty());
  // With no entries the continuous form still gives one empty paragraph, and the form with a line
  // for each entry gives none.
  auto empty_continuous = chapter3_runs({}, false, true);
  ASSERT_EQ(empty_continuous.size(), 1u);
  EXPECT_TRUE(empty_continuous[0].empty());
}

}  // namespace
}  // namespace lav
