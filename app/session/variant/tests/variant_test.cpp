// What the main program and the CPU-only programs do differently, over
// stand-in devices and a stand-in machine. This one file is linked twice,
// as the main program (app_variant_tests) and as a CPU-only program
// (app_cpu_only_tests); each case states what either kind must do.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/backend.hpp"
#include "app/build_variant.hpp"
#include "app/start.hpp"
#include "testsupport/fake_devices.hpp"
#include "testsupport/files.hpp"
#include "testsupport/testsupport.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

#ifndef LAVRATO_TEST_CPU_ONLY
#error "LAVRATO_TEST_CPU_ONLY must say which kind of program this test is linked as"
#endif
constexpr bool kCpuOnly = LAVRATO_TEST_CPU_ONLY != 0;

using testsupport::FakeDevices;

// A machine of the old processor kind the CPU-only programs run on.
struct FakeHost final : StartHost {
  std::map<std::string, std::string> vars;
  std::vector<std::string> log;
  fs::path temp;
  fs::path program = "/opt/lavrato/Lavrato-compat-SSE";

  platform::CpuFeatures cpu_features() override { return {}; }
  std::optional<std::string> variable(const std::string& name) override {
    log.push_back("read " + name);
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  Status set_variable(const std::string& name, const std::string& value) override {
    log.push_back("set " + name + "=" + value);
    vars[name] = value;
    return {};
  }
  std::optional<fs::path> program_path() override { return program; }
  bool files_exist = false;  // every file asked about, or none
  bool is_regular_file(const fs::path&) override { return files_exist; }
  bool start(const fs::path& p, const std::vector<std::string>&, const platform::EnvironmentOverrides&) override {
    log.push_back("start " + p.string());
    return true;
  }
  Result<fs::path> temp_folder() override { return temp; }
};

TEST(BuildVariant, LinkedAsItsKind) { EXPECT_EQ(cpu_only_build(), kCpuOnly); }

TEST(BuildVariant, DetectionOverGpus) {
  constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
  struct Case {
    const char* what;
    int cuda, vulkan;
    std::uint64_t memory, model;
    BackendFit main;
  };
  const Case cases[] = {
      {"a Vulkan GPU too small for the model", 0, 1, 1 * kGiB, 3 * kGiB, {"vulkan", false}},
      {"a Vulkan GPU with room", 0, 1, 8 * kGiB, 1 * kGiB, {"vulkan", true}},
      {"a CUDA GPU too small", 1, 1, 1 * kGiB, 3 * kGiB, {"cuda", false}},
      {"no GPU", 0, 0, 0, 3 * kGiB, {"cpu", true}},
  };
  for (const Case& c : cases) {
    FakeDevices devices(c.cuda, c.vulkan, c.memory);
    const BackendFit fit = detect_backend_with_memory(c.model, devices);
    const std::string backend = detect_backend(devices);
    if (kCpuOnly) {
      // "cpu" and a fit, without a single question to the devices: no
      // memory test, so the workers never send a gpu-fallback event.
      EXPECT_EQ(fit, (BackendFit{"cpu", true})) << c.what;
      EXPECT_EQ(backend, "cpu") << c.what;
      EXPECT_EQ(devices.asked, 0) << c.what;
    } else {
      EXPECT_EQ(fit, c.main) << c.what;
      EXPECT_EQ(backend, c.main.backend) << c.what;
    }
  }
}

TEST(BuildVariant, LargeModelWarningBySize) {
  // A Vulkan GPU with room for every model here: only the main program asks it.
  struct Case {
    std::optional<std::uint64_t> size;
    bool main, cpu_only;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {2147483648ull, false, false},
      {2147483649ull, false, true},
      {16ull << 30, false, true},
  };
  for (const Case& c : cases) {
    FakeDevices devices(0, 1, 64ull << 30);
    const bool warns =
        model_needs_warning(c.size, [&](std::uint64_t s) { return detect_backend_with_memory(s, devices); });
    EXPECT_EQ(warns, kCpuOnly ? c.cpu_only : c.main) << (c.size ? *c.size : 0);
  }
}

TEST(BuildVariant, StartWithoutCudaGuardAndTheProbe) {
  testsupport::TempDir tmp{"lavrato-variant"};
  FakeHost host;
  host.temp = tmp.path();
  host.program = "/opt/lavrato/Lavrato";
  host.vars[kBackendProbeVariable] = "1";
  host.vars[kLaunchedVariable] = "1";  // as started by the main program
  FakeDevices gpu(0, 1, 64ull << 30);
  const auto code = run_start(host, {}, [&] { return detect_backend(gpu); });
  EXPECT_EQ(code, std::optional<int>(0));
  EXPECT_EQ(testsupport::read_whole(tmp.path() / kBackendProbeFile), kCpuOnly ? "cpu" : "vulkan");
  bool touched_cuda = false;
  for (const std::string& step : host.log)
    if (step.find(kCudaDevicesVariable) != std::string::npos) touched_cuda = true;
  EXPECT_EQ(touched_cuda, !kCpuOnly) << testing::PrintToString(host.log);
  EXPECT_EQ(host.vars.count(kCudaDevicesVariable), kCpuOnly ? 0u : 1u);
}

TEST(BuildVariant, CompatProgramNeverStartsAnother) {
  // Its file name holds "compat": no relaunch whatever the processor.
  FakeHost host;
  host.temp = "/nowhere";
  host.files_exist = true;
  EXPECT_EQ(compat_program_to_start(host), std::nullopt);
  EXPECT_FALSE(relaunch(host, {}));
}

}  // namespace
}  // namespace lav
