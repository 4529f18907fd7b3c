#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/environment.hpp"

namespace lav::platform {
namespace {

namespace fs = std::filesystem;

class StartDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lavrato_process_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The file's text once the started program has renamed it into place.
  static std::optional<std::string> wait_for(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(file)) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  fs::path dir_;
};

TEST_F(StartDetached, ArgumentsReachTheProgramUnchangedWithTheExtraEnvironment) {
  setenv("LAV_PROCESS_KEPT", "kept", 1);
  setenv("LAV_PROCESS_REPLACED", "old", 1);
  const fs::path out = dir_ / "out.txt";
  // Arguments a shell would split or expand must arrive as they are.
  const std::string script =
      R"(printf '%s|%s|%s|%s|%s' "$1" "$2" "$LAV_PROCESS_KEPT" "$LAV_PROCESS_REPLACED" "$LAV_PROCESS_NEW" > "$3.tmp")"
      R"( && mv "$3.tmp" "$3")";
  EXPECT_TRUE(start_detached({"sh", "-c", script, "sh", "a b $HOME", "*;'\"", out.string()},
                             {{"LAV_PROCESS_REPLACED", "new value"}, {"LAV_PROCESS_NEW", "é"}}));
  EXPECT_EQ(wait_for(out), "a b $HOME|*;'\"|kept|new value|é");
  // Our own environment is left as it was.
  EXPECT_EQ(environment_variable("LAV_PROCESS_REPLACED"), "old");
  EXPECT_EQ(environment_variable("LAV_PROCESS_NEW"), std::nullopt);
  unsetenv("LAV_PROCESS_KEPT");
  unsetenv("LAV_PROCESS_REPLACED");
}

TEST_F(StartDetached, AProgramThatCannotStartIsReported) {
  EXPECT_FALSE(start_detached({"lavrato-no-such-program"}));
  EXPECT_FALSE(start_detached({(dir_ / "missing").string()}));
  EXPECT_FALSE(start_detached({}));
}

TEST_F(StartDetached, AProgramStartedInOurPlaceNeedsARunnableFile) {
  const fs::path text = dir_ / "not-a-program";
  std::ofstream(text) << "x";
  fs::permissions(text, fs::perms(0644));
  EXPECT_FALSE(start_program(text, {}));
  EXPECT_FALSE(start_program(dir_ / "missing", {}));
  // A bare name is a file of the working folder, never looked up on the
  // search path.
  ASSERT_FALSE(fs::exists("sh"));
  EXPECT_FALSE(start_program("sh", {"-c", "true"}));
  EXPECT_FALSE(start_program("", {}));
}

}  // namespace
}  // namespace lav::platform
