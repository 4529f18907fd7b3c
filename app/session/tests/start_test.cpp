// The program's first steps over a stand-in machine: the relaunch decision,
// the CUDA guard, the probe mode and their order.
#include "app/start.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/library.hpp"
#include "platform/program_names.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/files.hpp"
#include "testsupport/testsupport.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

constexpr platform::CpuFeatures kModern{true, true, true, true};
constexpr platform::CpuFeatures kNoAvxState{};  // the OS does not save the AVX registers

struct Started {
  fs::path program;
  std::vector<std::string> args;
  platform::EnvironmentOverrides extra;
};

struct FakeHost final : StartHost {
  platform::CpuFeatures cpu = kModern;
  std::map<std::string, std::string> vars;
  std::optional<fs::path> program = fs::path("/opt/lavrato/lavrato");
  std::set<fs::path> files;
  bool start_succeeds = true;
  bool set_fails = false;
  Result<fs::path> temp = fs::path("/nowhere");
  std::vector<Started> started;
  std::vector<std::string> log;  // what was done, in order

  platform::CpuFeatures cpu_features() override { return cpu; }
  std::optional<std::string> variable(const std::string& name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  Status set_variable(const std::string& name, const std::string& value) override {
    log.push_back("set " + name + "=" + value);
    if (set_fails) return fail_text("Invalid argument (os error 22)");
    vars[name] = value;
    return {};
  }
  std::optional<fs::path> program_path() override { return program; }
  bool is_regular_file(const fs::path& path) override { return files.count(path) != 0; }
  bool start(const fs::path& p, const std::vector<std::string>& args,
             const platform::EnvironmentOverrides& extra) override {
    log.push_back("start " + p.string());
    if (!start_succeeds) return false;
    started.push_back({p, args, extra});
    return true;
  }
  Result<fs::path> temp_folder() override { return temp; }
};

const fs::path kFolder = "/opt/lavrato";
const fs::path kAvx = kFolder / platform::compat_avx_program_name();
const fs::path kSse = kFolder / platform::compat_sse_program_name();

TEST(Relaunch, DecisionTable) {
  const platform::CpuFeatures avx_only{true, false, false, true};
  const platform::CpuFeatures avx2_no_fma{true, true, false, true};
  const platform::CpuFeatures fma_no_avx2{true, false, true, true};
  struct Case {
    const char* what;
    platform::CpuFeatures cpu;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> program;
    std::optional<fs::path> expected;
  };
  const std::optional<fs::path> none;
  const fs::path main = kFolder / "lavrato";
  const Case cases[] = {
      {"AVX2 and FMA: runs itself", kModern, {}, main, none},
      {"AVX only", avx_only, {}, main, kAvx},
      {"AVX2 without FMA", avx2_no_fma, {}, main, kAvx},
      {"FMA without AVX2", fma_no_avx2, {}, main, kAvx},
      {"no AVX state from the OS", kNoAvxState, {}, main, kSse},
      {"compat in the name", kNoAvxState, {}, kFolder / "lavrato-compat", none},
      {"COMPAT in any case", kNoAvxState, {}, kFolder / "Meu-CoMpAt.bin", none},
      {"name not UTF-8 counts as empty", kNoAvxState, {}, kFolder / "compat\xff", kSse},
      {"LAVRATO_LAUNCHED=1", kNoAvxState, {{"LAVRATO_LAUNCHED", "1"}}, main, none},
      {"LAVRATO_LAUNCHED empty", kNoAvxState, {{"LAVRATO_LAUNCHED", ""}}, main, none},
      {"LAVRATO_LAUNCHED beats the forcing", kModern, {{"LAVRATO_LAUNCHED", ""}, {"LAVRATO_FORCE_COMPAT", "sse"}},
       main, none},
      {"forced sse on a modern processor", kModern, {{"LAVRATO_FORCE_COMPAT", "sse"}}, main, kSse},
      {"forced avx on a processor without AVX", kNoAvxState, {{"LAVRATO_FORCE_COMPAT", "avx"}}, main, kAvx},
      {"SSE in upper case is ignored", kModern, {{"LAVRATO_FORCE_COMPAT", "SSE"}}, main, none},
      {"SSE ignored: the processor decides", avx_only, {{"LAVRATO_FORCE_COMPAT", "SSE"}}, main, kAvx},
      {"blanks around are ignored", kModern, {{"LAVRATO_FORCE_COMPAT", " avx"}}, main, none},
      {"empty forcing is ignored", kModern, {{"LAVRATO_FORCE_COMPAT", ""}}, main, none},
      {"program path unknown", kNoAvxState, {}, none, none},
      {"program path without a folder", kNoAvxState, {}, fs::path("lavrato"), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.cpu = c.cpu;
    host.vars = c.vars;
    host.program = c.program;
    host.files = {kAvx, kSse};
    EXPECT_EQ(compat_program_to_start(host), c.expected);
  }
}

TEST(Relaunch, StartsTheChosenFileWithTheArgumentsAndTheMark) {
  FakeHost host;
  host.cpu = kNoAvxState;
  host.files = {kSse};
  const std::vector<std::string> args = {"", "com espaço", "--x", ""};
  EXPECT_TRUE(relaunch(host, args));
  ASSERT_EQ(host.started.size(), 1u);
  EXPECT_EQ(host.started[0].program, kSse);
  EXPECT_EQ(host.started[0].args, args);
  EXPECT_EQ(host.started[0].extra, (platform::EnvironmentOverrides{{"LAVRATO_LAUNCHED", "1"}}));
  // Our own environment is not changed by the relaunch.
  EXPECT_EQ(host.variable("LAVRATO_LAUNCHED"), std::nullopt);
}

TEST(Relaunch, AMissingOrUnstartableProgramLeavesUsRunning) {
  {
    SCOPED_TRACE("the chosen file is missing (the other one is there)");
    FakeHost host;
    host.cpu = kNoAvxState;
    host.files = {kAvx};
    EXPECT_FALSE(relaunch(host, {}));
    EXPECT_TRUE(host.log.empty());
  }
  {
    SCOPED_TRACE("the start fails");
    FakeHost host;
    host.cpu = kNoAvxState;
    host.files = {kSse};
    host.start_succeeds = false;
    EXPECT_FALSE(relaunch(host, {}));
    EXPECT_EQ(host.log, std::vector<std::string>{"start " + kSse.string()});
  }
}

TEST(Relaunch, ForwardedArgumentsDropOnlyTheProgramPath) {
  const char* argv[] = {"/opt/lavrato/lavrato", "", "a b", "ç", ""};
  EXPECT_EQ(forwarded_args(5, argv), (std::vector<std::string>{"", "a b", "ç", ""}));
  EXPECT_TRUE(forwarded_args(1, argv).empty());
}

TEST(CudaGuard, HidesTheDevicesUnlessTheLibraryLiesBeside) {
  const fs::path library = kFolder / platform::cuda_blas_lt_library_name();
  const std::vector<std::string> hidden = {"set CUDA_VISIBLE_DEVICES=-1"};
  {
    SCOPED_TRACE("library beside the program");
    FakeHost host;
    host.files = {library};
    EXPECT_EQ(cuda_guard(host).value(), true);
    EXPECT_TRUE(host.log.empty());
  }
  {
    SCOPED_TRACE("library missing");
    FakeHost host;
    EXPECT_EQ(cuda_guard(host).value(), false);
    EXPECT_EQ(host.log, hidden);
    EXPECT_EQ(host.variable("CUDA_VISIBLE_DEVICES"), "-1");
  }
  {
    SCOPED_TRACE("the library's name elsewhere, not beside us");
    FakeHost host;
    host.files = {fs::path("/usr/lib") / platform::cuda_blas_lt_library_name()};
    EXPECT_EQ(cuda_guard(host).value(), false);
    EXPECT_EQ(host.log, hidden);
  }
  {
    SCOPED_TRACE("program path unknown");
    FakeHost host;
    host.program.reset();
    EXPECT_EQ(cuda_guard(host).value(), false);
    EXPECT_EQ(host.log, hidden);
  }
}

TEST(CudaGuard, AFailedSetEndsTheProgramNamingVariableValueAndError) {
  FakeHost host;
  host.set_fails = true;
  bool detected = false;
  testing::internal::CaptureStderr();
  const auto code = run_start(host, {}, [&] {
    detected = true;
    return std::string("cpu");
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(detected);
  EXPECT_NE(err.find("CUDA_VISIBLE_DEVICES"), std::string::npos) << err;
  EXPECT_NE(err.find("\"-1\""), std::string::npos) << err;
  EXPECT_NE(err.find("Invalid argument (os error 22)"), std::string::npos) << err;
}

TEST(BackendProbe, WritesTheBareAnswerAndEndsTheProgram) {
  testsupport::TempDir dir;
  const fs::path file = dir / "lavrato_backend.txt";
  // An older, longer answer is replaced whole.
  testsupport::write_whole(file, "vulkan\n");
  for (const std::string answer : {"cpu", "cuda", "vulkan"}) {
    SCOPED_TRACE(answer);
    FakeHost host;
    host.vars = {{"LAVRATO_BACKEND_PROBE", ""}};
    host.temp = dir.path();
    EXPECT_EQ(run_start(host, {}, [&] { return answer; }), 0);
    EXPECT_EQ(testsupport::read_whole(file), answer);
  }
  EXPECT_EQ(testsupport::names_in(dir.path()), std::vector<std::string>{"lavrato_backend.txt"});
}

TEST(BackendProbe, AFailedWriteIsIgnored) {
  testsupport::TempDir dir;
  {
    SCOPED_TRACE("the write fails");
    testsupport::FaultyFileSystem faulty;
    faulty.fail_write(testsupport::temp_file_in(dir.path()), ENOSPC);
    platform::ScopedFileSystem scoped(faulty);
    FakeHost host;
    host.vars = {{"LAVRATO_BACKEND_PROBE", "1"}};
    host.temp = dir.path();
    EXPECT_EQ(run_start(host, {}, [] { return std::string("cpu"); }), 0);
    EXPECT_EQ(faulty.failures(), 1);
    EXPECT_TRUE(testsupport::names_in(dir.path()).empty());
  }
  {
    SCOPED_TRACE("no temporary folder");
    FakeHost host;
    host.vars = {{"LAVRATO_BACKEND_PROBE", "1"}};
    host.temp = fail_text("Not a directory");
    EXPECT_EQ(run_start(host, {}, [] { return std::string("cpu"); }), 0);
  }
}

TEST(Start, StepsRunInOrderAndStopWhereTheyEnd) {
  const auto detect_into = [](FakeHost& host) {
    return [&host] {
      host.log.push_back("detect");
      return std::string("cpu");
    };
  };
  {
    SCOPED_TRACE("nothing to do: the window comes next");
    FakeHost host;
    EXPECT_EQ(run_start(host, {}, detect_into(host)), std::nullopt);
    EXPECT_EQ(host.log, std::vector<std::string>{"set CUDA_VISIBLE_DEVICES=-1"});
  }
  {
    SCOPED_TRACE("the guard comes before the probe's detection");
    FakeHost host;
    host.vars = {{"LAVRATO_BACKEND_PROBE", ""}};
    EXPECT_EQ(run_start(host, {}, detect_into(host)), 0);
    EXPECT_EQ(host.log, (std::vector<std::string>{"set CUDA_VISIBLE_DEVICES=-1", "detect"}));
  }
  {
    SCOPED_TRACE("a relaunch ends us before the guard and the probe");
    FakeHost host;
    host.cpu = kNoAvxState;
    host.files = {kSse};
    host.vars = {{"LAVRATO_BACKEND_PROBE", ""}};
    EXPECT_EQ(run_start(host, {"x"}, detect_into(host)), 0);
    EXPECT_EQ(host.log, std::vector<std::string>{"start " + kSse.string()});
  }
  {
    SCOPED_TRACE("a relaunch that fails goes on with the guard and the probe");
    FakeHost host;
    host.cpu = kNoAvxState;
    host.files = {kSse};
    host.start_succeeds = false;
    host.vars = {{"LAVRATO_BACKEND_PROBE", ""}};
    EXPECT_EQ(run_start(host, {}, detect_into(host)), 0);
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"start " + kSse.string(), "set CUDA_VISIBLE_DEVICES=-1", "detect"}));
  }
}

}  // namespace
}  // namespace lav
