// The font list as the settings page asks for it.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lav {
namespace {

TEST(Fonts, ListarFontesAnswersTheList) {
  test::Harness h;
  auto r = h.call("listar_fontes", "{}");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.body.starts_with("[\""));
  EXPECT_NE(r.body.find("\"DejaVu Sans\""), std::string::npos);
}

}  // namespace
}  // namespace lav
