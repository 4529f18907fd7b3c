/*
 * Checks how environment variables are read and set, and how the home, application data, temporary
 * and program folders are derived from them. Most tests put variables in a chosen state with
 * ScopedVariable and then compare the answers. The environment belongs to the whole process, so
 * the tests must not run side by side in threads of one process. The case that needs a user
 * without a password entry changes identity in a forked child, leaving the test process as it was.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/testsupport.hpp"

namespace lav::platform {
namespace {

namespace fs = std::filesystem;

using testsupport::ScopedVariable;

// A null value stands for an unset variable and "" for one set to nothing; the two must stay
// apart, nullopt against an empty text.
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
    ScopedVariable root("SystemRoot", nullptr), home("HOME", nullptr);
    // Without SystemRoot there is still an answer, while a missing HOME is reported as none.
    EXPECT_EQ(system_root_dir(), fs::path("C:\\Windows"));
    EXPECT_EQ(home_dir(), std::nullopt);
  }
  {
    ScopedVariable root("SystemRoot", "/x/sistema"), home("HOME", "/x/casa");
    EXPECT_EQ(system_root_dir(), fs::path("/x/sistema"));
    EXPECT_EQ(home_dir(), fs::path("/x/casa"));
  }
}

// The home folder of the user running the tests, as the password database
// has it.
fs::path users_home() {
  // No entry gives an empty path.
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

TEST(Environment, ApplicationDataFolderOnEachRoad) {
  struct Case {
    const char* what;
    const char* appdata;
    const char* xdg_data_home;
    const char* home;
    fs::path expected;
  };
  // Ordered by precedence, each case taking away or spoiling the source that won before. APPDATA
  // counts even when empty or relative, but XDG_DATA_HOME and HOME only when absolute.
  const Case cases[] = {
      {"APPDATA, as it stands, before everything", "/x/dados", "/x/xdg", "/x/casa", "/x/dados"},
      {"an empty APPDATA is still set", "", "/x/xdg", "/x/casa", ""},
      {"XDG_DATA_HOME without APPDATA", nullptr, "/x/xdg", "/x/casa", "/x/xdg"},
      {"~/.local/share without XDG_DATA_HOME", nullptr, nullptr, "/x/casa", "/x/casa/.local/share"},
      {"a relative XDG_DATA_HOME does not count", nullptr, "dados", "/x/casa", "/x/casa/.local/share"},
      {"an empty XDG_DATA_HOME does not count", nullptr, "", "/x/casa", "/x/casa/.local/share"},
      {"without HOME, the user's home folder", nullptr, nullptr, nullptr, users_home() / ".local" / "share"},
      {"a relative HOME does not count", nullptr, nullptr, "casa", users_home() / ".local" / "share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three are set for each case, null included, so nothing from the tester's own environment
    // can decide the result.
    ScopedVariable appdata("APPDATA", c.appdata), xdg("XDG_DATA_HOME", c.xdg_data_home), home("HOME", c.home);
    EXPECT_EQ(app_data_dir(), c.expected);
  }
}

TEST(Environment, ApplicationDataFolderIsTheCurrentOneOnlyWithoutAnyHome) {
  // A user the password database does not know, without HOME: only then
  // the current folder. Changing user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without an entry";
  // The child sends its answer through the pipe, as its memory is not shared with the test.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    unsetenv("APPDATA");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    // Any number will do as long as no entry has it, so the search moves up from here.
    uid_t unknown = 54321;
    while (getpwuid(unknown) != nullptr) ++unknown;
    // The group goes first: after setuid the child is no longer root and could not change it.
    if (setgid(unknown) != 0 || setuid(unknown) != 0) _exit(2);
    const std::string answer = app_data_dir().string();
    // _exit skips the exit handlers and buffered output inherited from the test process. Status 2
    // means the user could not be changed, 3 that the answer was not fully written.
    _exit(write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 3);
  }
  // With its own write end open the parent would never see the end of the pipe, and the read loop
  // would hang.
  close(out[1]);
  std::string answer;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  // Collected after the pipe is drained, so the child cannot be stuck on a full pipe while it is
  // waited for.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(answer, ".");
}

TEST(Environment, SettingAVariable) {
  ScopedVariable v("LAV_ENV_SET", "old");
  EXPECT_TRUE(set_environment_variable("LAV_ENV_SET", "-1"));
  EXPECT_EQ(environment_variable("LAV_ENV_SET"), "-1");
  EXPECT_TRUE(set_environment_variable("LAV_ENV_SET", ""));
  EXPECT_EQ(environment_variable("LAV_ENV_SET"), "");
  // A name the system refuses fails in the system's words.
  auto bad = set_environment_variable("LAV=ENV", "x");
  // setenv refuses a name with "=" in it with EINVAL, which is 22 on Linux.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Invalid argument (os error 22)");
}

TEST(Environment, TheProgramsOwnPath) {
  const auto path = program_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  // Tied to the name of the test binary; renaming that target means changing it here.
  EXPECT_EQ(path->filename(), "platform_tests");
  EXPECT_EQ(program_dir(), path->parent_path());
}

TEST(Environment, SystemTemporaryFolder) {
  // The process id keeps concurrent runs out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("lavrato_env_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Cleared so that only TMPDIR can influence the answers below.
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
    // A TMPDIR that names a file is an error, with no falling back to /tmp.
    auto r = system_temp_dir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Not a directory");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lav::platform
