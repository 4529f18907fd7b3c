// The compute-backend decision rules over a stand-in machine.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <unistd.h>

#include "app/backend.hpp"
#include "platform/library.hpp"

namespace lav {
namespace {

constexpr std::uint64_t MiB = 1024ull * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// Answers from plain fields and counts the questions put to it, so a test can check what was not
// asked as well as what was chosen.
struct FakeDevices final : ComputeDevices {
  bool runtime = false;
  int cuda = 0, vulkan = 0;
  GpuMemory cuda_mem, vulkan_mem;
  // memory_asked is shared by both backends; the runtime question is not counted.
  int cuda_counts_asked = 0, vulkan_asked = 0, memory_asked = 0;

  bool cuda_runtime_loads() override { return runtime; }
  int cuda_device_count() override {
    ++cuda_counts_asked;
    return cuda;
  }
  int vulkan_device_count() override {
    ++vulkan_asked;
    return vulkan;
  }
  GpuMemory cuda_first_device_memory() override {
    ++memory_asked;
    return cuda_mem;
  }
  GpuMemory vulkan_first_device_memory() override {
    ++memory_asked;
    return vulkan_mem;
  }
};

// CUDA needs both its runtime and a device, and then wins even beside a Vulkan device. The rows
// with -1 and -3 show that a negative count is taken as no device.
TEST(Backend, ChoiceTable) {
  struct Case {
    bool runtime;
    int cuda, vulkan;
    const char* expected;
  };
  for (const Case& c : {Case{true, 1, 0, "cuda"}, Case{true, 2, 1, "cuda"}, Case{false, 1, 1, "vulkan"},
                        Case{true, 0, 1, "vulkan"}, Case{true, -1, 0, "cpu"}, Case{false, 0, -3, "cpu"},
                        Case{false, 0, 0, "cpu"}}) {
    FakeDevices d;
    d.runtime = c.runtime, d.cuda = c.cuda, d.vulkan = c.vulkan;
    EXPECT_EQ(detect_backend(d), c.expected) << c.runtime << c.cuda << c.vulkan;
    // Without the runtime the CUDA devices are not counted.
    if (!c.runtime) {
      EXPECT_EQ(d.cuda_counts_asked, 0);
    }
  }
}

// Checks the fit rule at its edge: a 1 GiB model needs 1024 + 700 = 1724 MiB, so exactly that much
// free memory fits and one byte less does not.
TEST(Backend, FitTable) {
  struct Case {
    const char* name;
    bool runtime;
    int cuda, vulkan;
    GpuMemory cuda_mem, vulkan_mem;
    std::uint64_t size;
    BackendFit expected;
  };
  // Adding 700 MiB to max - 1 would wrap to just under 700 MiB, which 1 GiB of free memory would
  // satisfy. The saturated sum keeps that row false.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Each memory pair is free, then total. The 2.5 GiB model needs 2560 + 700 = 3260 MiB and fails
  // against 3072 free, while the 3 GiB model on Vulkan needs 3772 MiB and fits a total of 4096
  // with nothing free.
  const Case cases[] = {
      {"cuda free exactly size+700MiB", true, 1, 0, {1 * GiB + 700 * MiB, 8 * GiB}, {}, 1 * GiB, {"cuda", true}},
      {"cuda one byte short", true, 1, 0, {1 * GiB + 700 * MiB - 1, 8 * GiB}, {}, 1 * GiB, {"cuda", false}},
      {"cuda 3GiB free, 2.5GiB model", true, 1, 0, {3 * GiB, 24 * GiB}, {}, 5 * GiB / 2, {"cuda", false}},
      {"cuda uses free, not total", true, 1, 0, {100 * MiB, 80 * GiB}, {}, 0, {"cuda", false}},
      {"vulkan uses total, not free", false, 0, 1, {}, {0, 4 * GiB}, 3 * GiB, {"vulkan", true}},
      {"vulkan total short", false, 0, 1, {}, {8 * GiB, 3 * GiB}, 3 * GiB, {"vulkan", false}},
      {"largest size never fits a gpu", true, 1, 0, {80 * GiB, 80 * GiB}, {}, max, {"cuda", false}},
      {"saturated sum, not wrapped", true, 1, 0, {1 * GiB, 1 * GiB}, {}, max - 1, {"cuda", false}},
      {"largest size on vulkan", false, 0, 1, {}, {0, max - 1}, max, {"vulkan", false}},
      {"largest size on cpu", false, 0, 0, {}, {}, max, {"cpu", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices d;
    d.runtime = c.runtime, d.cuda = c.cuda, d.vulkan = c.vulkan, d.cuda_mem = c.cuda_mem, d.vulkan_mem = c.vulkan_mem;
    EXPECT_EQ(detect_backend_with_memory(c.size, d), c.expected);
    // The CPU has no GPU memory to compare, so neither memory question may be put.
    if (c.expected.backend == "cpu") {
      EXPECT_EQ(d.memory_asked, 0);
    }
  }
}

TEST(Backend, WarningRuleAroundTwoGiB) {
  int asked = 0;
  // The inner function takes fit by value because it outlives this call's parameter, and asked by
  // reference so that all detectors share one count.
  auto detect_with = [&](BackendFit fit) {
    return [&asked, fit](std::uint64_t) {
      ++asked;
      return fit;
    };
  };
  EXPECT_FALSE(model_needs_warning(std::nullopt, detect_with({"cpu", true})));
  // Exactly 2 GiB is still within the limit, so even a CPU-only answer brings no warning.
  EXPECT_FALSE(model_needs_warning(2 * GiB, detect_with({"cpu", true})));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(model_needs_warning(2 * GiB + 1, detect_with({"cpu", true})));
  EXPECT_TRUE(model_needs_warning(2 * GiB + 1, detect_with({"cuda", false})));
  EXPECT_FALSE(model_needs_warning(2 * GiB + 1, detect_with({"vulkan", true})));
  // Only the three calls one byte above the limit reach the detector; the first two return before
  // it.
  EXPECT_EQ(asked, 3);
}

// libm.so.6 is the GNU C library's math library, so this test needs a system that provides it.
TEST(Backend, LibraryLoadTest) {
  EXPECT_TRUE(platform::library_loads("libm.so.6"));
  EXPECT_FALSE(platform::library_loads("liblavrato-no-such-library.so.1"));
  EXPECT_STREQ(platform::cuda_runtime_library_name(), "libcudart.so.13");
}

TEST(Backend, ModelFileWarningFromItsSizeAndTheDevices) {
  // The process number keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("lavrato_modelos_" + std::to_string(getpid()));
  // A folder with a model-like name, to show that the ending alone does not make a model.
  std::filesystem::create_directories(dir / "pasta.bin");
  const auto big = dir / "ggml-large.bin", small = dir / "ggml-medium.bin", link = dir / "atalho.bin";
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(big).close();
  std::filesystem::resize_file(big, 2 * GiB + 1);  // sparse
  std::ofstream(small).close();
  std::filesystem::resize_file(small, 2 * GiB);
  std::filesystem::create_symlink(big, link);

  struct Case {
    const char* name;
    std::filesystem::path file;
    bool runtime;
    int cuda, vulkan;
    GpuMemory cuda_mem, vulkan_mem;
    bool warns;
    bool asked;  // whether the devices were asked at all
  };
  // The big file needs 2 GiB plus one byte plus 700 MiB, just over 2748 MiB: 4 GiB holds it and 2
  // GiB does not. The last row has 24 GiB in total, so only the free figure can bring its warning.
  const Case cases[] = {
      {"no gpu, just above 2 GiB", big, false, 0, 0, {}, {}, true, true},
      {"no gpu, 2 GiB exactly", small, false, 0, 0, {}, {}, false, false},
      {"a link is followed to its file", link, false, 0, 0, {}, {}, true, true},
      {"no such file", dir / "nenhum.bin", true, 1, 0, {}, {}, false, false},
      {"a folder has no model size", dir / "pasta.bin", true, 1, 0, {}, {}, false, false},
      {"vulkan holds it", big, false, 0, 1, {}, {0, 4 * GiB}, false, true},
      {"vulkan too small", big, false, 0, 1, {}, {0, 2 * GiB}, true, true},
      {"cuda holds it", big, true, 1, 0, {4 * GiB, 8 * GiB}, {}, false, true},
      {"cuda too little free", big, true, 1, 0, {2 * GiB, 24 * GiB}, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices d;
    d.runtime = c.runtime, d.cuda = c.cuda, d.vulkan = c.vulkan, d.cuda_mem = c.cuda_mem, d.vulkan_mem = c.vulkan_mem;
    EXPECT_EQ(model_file_needs_warning(c.file, d), c.warns);
    // Detection asks for a CUDA count when the runtime loads and a Vulkan count when it does not,
    // so a sum above zero shows that it ran.
    EXPECT_EQ(d.cuda_counts_asked + d.vulkan_asked > 0, c.asked);
  }
  // A failed EXPECT does not leave the test, so the large files are removed after mismatches too.
  // The link is removed itself, not followed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lav
