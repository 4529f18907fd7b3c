// The driver's sessions name the program's version by its three numbers.
#include "gtk/automation.hpp"

#include <gtest/gtest.h>

namespace lav::shell::gtk {
namespace {

TEST(AutomationVersion, ThreeNumbersOfTheVersionTextAndZeroForWhatIsNotThere) {
  const struct {
    const char* text;
    std::array<guint64, 3> numbers;
  } cases[] = {
      {"1.0.0", {1, 0, 0}}, {"2.14.310", {2, 14, 310}}, {"3.1", {3, 1, 0}},
      {"4", {4, 0, 0}},     {"1.x.2", {1, 0, 2}},       {"", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_numbers(c.text), c.numbers) << c.text;
}

}  // namespace
}  // namespace lav::shell::gtk
