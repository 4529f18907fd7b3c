/*
 * Runs a table of names through parse_media_name and checks the parts it gives, then the two
 * answers of the result, whether the name stays inside and whether it names a file there.
 */
#include "core/media_name.hpp"

#include <gtest/gtest.h>

using namespace lav;

TEST(MediaName, PartsAndWhatTheNameMayReach) {
  using Parts = std::vector<std::string>;
  struct Case {
    const char* name;
    Parts parts;
    // A name such as fotos/ stays inside yet names no file, so the two answers are expected apart.
    bool inside, file;
  } cases[] = {
      {"IMG-1.jpg", {"IMG-1.jpg"}, true, true},
      {"media\\.\\fotos//a.jpg", {"media", "fotos", "a.jpg"}, true, true},
      {"fotos/", {"fotos"}, true, false},
      {"fotos/.", {"fotos"}, true, false},
      {"", {}, true, false},
      {"/etc/passwd", {"etc", "passwd"}, false, false},
      {"\\x.jpg", {"x.jpg"}, false, false},
      {"C:x.jpg", {"x.jpg"}, false, false},
      {"d:\\a\\b.jpg", {"a", "b.jpg"}, false, false},
      {"a/../b.jpg", {"a", "b.jpg"}, false, false},
      {"1:x", {"1:x"}, true, true},
  };
  for (const Case& c : cases) {
    const MediaName m = parse_media_name(c.name);
    EXPECT_EQ(m.parts, c.parts) << c.name;
    EXPECT_EQ(m.stays_inside(), c.inside) << c.name;
    EXPECT_EQ(m.names_file_inside(), c.file) << c.name;
  }
  EXPECT_TRUE(has_drive_letter("z:"));
  EXPECT_FALSE(has_drive_letter("C"));
  // In ASCII @ comes just before A, so this tests the edge of the letter range.
  EXPECT_FALSE(has_drive_letter("@:"));
}
