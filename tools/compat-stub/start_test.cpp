// The real program's start, run as a process from a copy beside a stub
// CPU-only build: the relaunch with its arguments and environment, a
// CPU-only program that cannot start, and the probe file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_names.hpp"
#include "testsupport/files.hpp"
#include "testsupport/testsupport.hpp"

extern char** environ;

namespace lav {
namespace {

namespace fs = std::filesystem;

using testsupport::ScopedVariable;

// Runs the program with the arguments, its standard output into `out` (and
// its standard error into `err` when given); answers its exit code, or -1.
int run(const fs::path& program, const std::vector<std::string>& args, const fs::path& out,
        const fs::path& err = {}) {
  std::vector<std::string> all = {program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The texts the stub recorded, once it has written them.
std::optional<std::vector<std::string>> wait_for_record(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(file)) {
      const std::string bytes = testsupport::read_whole(file);
      std::vector<std::string> out;
      std::size_t at = 0;
      while (at < bytes.size()) {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) break;
        out.push_back(bytes.substr(at, end - at));
        at = end + 1;
      }
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class RealStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    // The program's temporary folders and the probe file stay in ours.
    tmpdir_.emplace("TMPDIR", tmp_.c_str());
  }

  // A copy of the program under `name`, beside the stub under the CPU-only
  // build's name (runnable or not).
  fs::path install(const std::string& name, bool stub_runnable) {
    const fs::path program = dir_ / name;
    fs::copy_file(LAVRATO_PROGRAM, program);
    const fs::path stub = dir_ / platform::compat_sse_program_name();
    fs::copy_file(LAVRATO_COMPAT_STUB, stub);
    if (!stub_runnable) fs::permissions(stub, fs::perms(0644));
    return program;
  }

  testsupport::TempDir dir_{"lavrato-start"};
  fs::path tmp_ = dir_ / "tmp";
  fs::path out_ = dir_ / "out.txt";
  ScopedVariable launched_{"LAVRATO_LAUNCHED", nullptr};
  ScopedVariable force_{"LAVRATO_FORCE_COMPAT", "sse"};
  std::optional<ScopedVariable> tmpdir_;
};

TEST_F(RealStart, RelaunchesIntoTheCompatProgramWithOurArgumentsAndEnds) {
  // The probe is for the started program to answer, by inheritance.
  ScopedVariable probe("LAVRATO_BACKEND_PROBE", "");
  const fs::path program = install("lavrato", true);
  const std::vector<std::string> args = {"", "com espaço", "ç", "--x", ""};
  EXPECT_EQ(run(program, args, out_), 0);

  const auto record = wait_for_record(dir_ / "started.txt");
  ASSERT_TRUE(record) << "the CPU-only program was not started";
  ASSERT_GE(record->size(), 1 + 1 + args.size() + 1);
  ASSERT_EQ((*record)[0], std::to_string(args.size() + 1));
  EXPECT_EQ((*record)[1], (dir_ / platform::compat_sse_program_name()).string());
  EXPECT_EQ(std::vector<std::string>(record->begin() + 2, record->begin() + 2 + static_cast<long>(args.size())),
            args);
  EXPECT_EQ((*record)[2 + args.size()], fs::current_path().string());  // working folder inherited
  const std::vector<std::string> env(record->begin() + 3 + static_cast<long>(args.size()), record->end());
  const auto count = [&](const std::string& entry) { return std::count(env.begin(), env.end(), entry); };
  EXPECT_EQ(count("LAVRATO_LAUNCHED=1"), 1);
  EXPECT_EQ(count("LAVRATO_FORCE_COMPAT=sse"), 1);
  EXPECT_EQ(count("LAVRATO_BACKEND_PROBE="), 1);
  EXPECT_EQ(count("TMPDIR=" + tmp_.string()), 1);
  // The parent ended before its own steps: no line, no probe answer.
  EXPECT_EQ(testsupport::read_whole(out_), "");
  EXPECT_FALSE(fs::exists(tmp_ / "lavrato_backend.txt"));
}

TEST_F(RealStart, AnUnstartableCompatProgramLeavesUsToAnswerTheProbe) {
  ScopedVariable probe("LAVRATO_BACKEND_PROBE", "1");
  const fs::path program = install("lavrato", false);
  EXPECT_EQ(run(program, {"a"}, out_), 0);
  const std::string answer = testsupport::read_whole(tmp_ / "lavrato_backend.txt");
  // No CUDA BLAS-Lt library beside this copy: the CUDA devices are hidden.
  EXPECT_TRUE(answer == "vulkan" || answer == "cpu") << answer;
  EXPECT_EQ(testsupport::read_whole(out_), "");
  EXPECT_FALSE(fs::exists(dir_ / "started.txt"));
}

TEST_F(RealStart, ACopyNamedCompatRunsItself) {
  ScopedVariable probe("LAVRATO_BACKEND_PROBE", nullptr);
  // Without a display the program that runs itself stops at its window.
  ScopedVariable display("DISPLAY", nullptr);
  ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
  const fs::path program = install("Lavrato-CoMpAt-teste", true);
  const fs::path err = dir_ / "err.txt";
  EXPECT_EQ(run(program, {}, out_, err), 1);
  EXPECT_EQ(testsupport::read_whole(err).rfind("erro ao iniciar o Lavrato: ", 0), 0u) << testsupport::read_whole(err);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir_ / "started.txt"));
}

}  // namespace
}  // namespace lav
