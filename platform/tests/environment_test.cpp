#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/testsupport.hpp"

namespace lav::platform {
namespace {

namespace fs = std::filesystem;

using testsupport::ScopedVariable;

TEST(Environment, VariablesAndTheirFallbacks) {
  {
    ScopedVariable v("LAV_ENV_TEST", nullptr);
    EXPECT_EQ(environment_variable("LAV_ENV_TEST"), std::nullopt);
  }
  {
    ScopedVariable v("LAV_ENV_TEST", "");
    EXPECT_EQ(environment_variable("LAV_ENV_TEST"), "");
  }
  {
    ScopedVariable appdata("APPDATA", nullptr), root("SystemRoot", nullptr), home("HOME", nullptr);
    EXPECT_EQ(app_data_dir(), fs::path("."));
    EXPECT_EQ(system_root_dir(), fs::path("C:\\Windows"));
    EXPECT_EQ(home_dir(), std::nullopt);
  }
  {
    ScopedVariable appdata("APPDATA", "/x/dados"), root("SystemRoot", "/x/sistema"), home("HOME", "/x/casa");
    EXPECT_EQ(app_data_dir(), fs::path("/x/dados"));
    EXPECT_EQ(system_root_dir(), fs::path("/x/sistema"));
    EXPECT_EQ(home_dir(), fs::path("/x/casa"));
  }
}

TEST(Environment, SettingAVariable) {
  ScopedVariable v("LAV_ENV_SET", "old");
  EXPECT_TRUE(set_environment_variable("LAV_ENV_SET", "-1"));
  EXPECT_EQ(environment_variable("LAV_ENV_SET"), "-1");
  EXPECT_TRUE(set_environment_variable("LAV_ENV_SET", ""));
  EXPECT_EQ(environment_variable("LAV_ENV_SET"), "");
  // A name the system refuses fails in the system's words.
  auto bad = set_environment_variable("LAV=ENV", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Invalid argument (os error 22)");
}

TEST(Environment, TheProgramsOwnPath) {
  const auto path = program_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_tests");
  EXPECT_EQ(program_dir(), path->parent_path());
}

TEST(Environment, SystemTemporaryFolder) {
  const fs::path dir = fs::temp_directory_path() / ("lavrato_env_" + std::to_string(getpid()));
  fs::create_directories(dir);
  ScopedVariable tmp("TMP", nullptr), temp("TEMP", nullptr), tempdir("TEMPDIR", nullptr);
  {
    ScopedVariable v("TMPDIR", nullptr);
    EXPECT_EQ(system_temp_dir().value(), fs::path("/tmp"));
  }
  {
    ScopedVariable v("TMPDIR", dir.c_str());
    EXPECT_EQ(system_temp_dir().value(), dir);
  }
  {
    const fs::path file = dir / "file";
    std::ofstream(file) << "x";
    ScopedVariable v("TMPDIR", file.c_str());
    auto r = system_temp_dir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Not a directory");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lav::platform
