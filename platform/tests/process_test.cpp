#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/c_stdio.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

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

// A program that writes to `out` what it holds open (descriptor numbers and
// what each names, its own listing left out) and its limit on open files.
std::vector<std::string> reporter(const fs::path& out) {
  const std::string script =
      "import os, resource, sys\n"
      "held = []\n"
      "for fd in sorted(os.listdir('/proc/self/fd'), key=int):\n"
      "    try: target = os.readlink('/proc/self/fd/' + fd)\n"
      "    except OSError: continue\n"
      "    if not target.startswith('/proc/'): held.append(fd)\n"
      "with open(sys.argv[1] + '.tmp', 'w') as f:\n"
      "    f.write(' '.join(held) + '|' + str(resource.getrlimit(resource.RLIMIT_NOFILE)[0]))\n"
      "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n";
  return {"-I", "-c", script, out.string()};
}

// Whatever the process holds open, through our file layer or behind it, a
// program it starts gets its standard streams and nothing else.
TEST_F(StartDetached, StartedProgramsInheritNothingButTheStandardStreams) {
  auto& disk = system_file_system();
  std::ofstream(dir_ / "file") << "x";
  auto read = disk.open_read(nullptr, dir_ / "file", Links::Refuse);
  auto folder = disk.open_folder(nullptr, dir_, Links::Refuse);
  auto made = disk.create_new(nullptr, dir_ / "new", 0600);
  auto temp = disk.create_temp(dir_, "t");
  std::FILE* stream = open_c_file_for_reading(dir_ / "file");
  std::array<std::uint8_t, 8> random{};
  ASSERT_TRUE(read && folder && made && *made && temp && stream && fill_random(random));
  // As a library might leave them.
  UniqueFd plain(::open((dir_ / "file").c_str(), O_RDONLY));
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd left(pair[0]), right(pair[1]);
  ASSERT_TRUE(plain.valid());

  struct rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::string soft = std::to_string(limit.rlim_cur);
  std::vector<std::string> detached = {"/usr/bin/python3"};
  const auto args = reporter(dir_ / "detached");
  detached.insert(detached.end(), args.begin(), args.end());
  ASSERT_TRUE(start_detached(detached));
  ASSERT_TRUE(start_program("/usr/bin/python3", reporter(dir_ / "in-our-place")));
  EXPECT_EQ(wait_for(dir_ / "detached"), "0 1 2|" + soft);
  EXPECT_EQ(wait_for(dir_ / "in-our-place"), "0 1 2|" + soft);
  std::fclose(stream);
}

// The raised limit on open files is ours alone: a started program gets the
// one we had.
TEST_F(StartDetached, TheRaisedLimitOnOpenFilesIsNotPassedOn) {
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 256) GTEST_SKIP() << "a hard limit too low to lower";
  struct rlimit lowered = before;
  lowered.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_open_file_limit(), static_cast<std::uint64_t>(before.rlim_max));
  struct rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, before.rlim_max);
  ASSERT_TRUE(start_program("/usr/bin/python3", reporter(dir_ / "limit")));
  EXPECT_EQ(wait_for(dir_ / "limit"), "0 1 2|200");
  // Raised already: it stays.
  EXPECT_EQ(raise_open_file_limit(), static_cast<std::uint64_t>(before.rlim_max));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace lav::platform
