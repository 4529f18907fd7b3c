// The three programs over real devices and emulated processors: the command
// driver linked as the main program and as each CPU-only program, run as
// processes. The main program's Vulkan backend is tried on Mesa's software
// Vulkan device (lavapipe), which ggml lists only with
// GGML_VK_VISIBLE_DEVICES=0; old processors are Debian's qemu-user with
// -cpu Nehalem (no AVX) and -cpu SandyBridge (AVX without AVX2 and FMA).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "engine/devices.hpp"
#include "testsupport/files.hpp"
#include "testsupport/testsupport.hpp"

namespace fs = std::filesystem;
using lav::json::Value;

namespace {

constexpr const char* kText = "Bom dia, tudo bem?";
constexpr std::uint64_t kHeadroom = 700ull * 1024 * 1024;

std::string sh_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string json_string(const fs::path& p) {
  std::string s;
  lav::json::append_escaped(s, p.string());
  return s;
}

// What one run of a driver answered: its replies and its events in order.
struct Output {
  std::vector<Value> replies;
  std::vector<std::string> events;  // names only
  std::string stderr_text;
  bool has_event(const std::string& name) const {
    for (const auto& e : events)
      if (e == name) return true;
    return false;
  }
};

class Variants : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The software device, as ggml sees it in this process too.
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
    vulkan_memory_ = lav::engine::first_gpu_device_memory("Vulkan").total;
  }

  void SetUp() override {
    ASSERT_GT(vulkan_memory_, 0u) << "no Vulkan device: Mesa's software device (mesa-vulkan-drivers) is "
                                     "missing; run scripts/setup.sh";
    fs::create_directories(root / "appdata");
  }

  // Runs `program` (under `emulator` when given) over the JSON lines.
  // The software Vulkan device is visible to every run; GGML_VK_PERF_LOGGER
  // makes ggml print "Vulkan Timings" for each graph it ran on that device.
  Output run(const std::string& program, const std::vector<std::string>& lines, const std::string& emulator = {}) {
    {
      std::ofstream in(root / "in.jsonl");
      for (const auto& l : lines) in << l << "\n";
    }
    const std::string cmd = "cd " + sh_quoted(root) + " && APPDATA=" + sh_quoted(root / "appdata") +
                            " GGML_VK_VISIBLE_DEVICES=0 GGML_VK_PERF_LOGGER=1 " + emulator + " " + sh_quoted(program) +
                            " < in.jsonl > out.jsonl 2> err.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << lav::testsupport::read_whole(root / "err.txt");
    Output out;
    out.stderr_text = lav::testsupport::read_whole(root / "err.txt");
    std::ifstream f(root / "out.jsonl");
    std::string line;
    while (std::getline(f, line)) {
      auto v = lav::json::parse(line);
      EXPECT_TRUE(v) << line;
      if (!v) continue;
      if (const Value* e = v->find("event"))
        out.events.push_back(e->as_string());
      else
        out.replies.push_back(std::move(v).value());
    }
    return out;
  }

  static std::string ok_text(const Value& reply) {
    const Value* ok = reply.find("ok");
    if (!ok) return "error: " + lav::json::to_compact(reply);
    return lav::json::to_compact(*ok);
  }

  // A WhatsApp export of one voice note spoken by espeak-ng.
  fs::path voice_export() {
    const fs::path wa = root / "wa";
    fs::create_directories(wa);
    const std::string make = "cd " + sh_quoted(wa) +
                             " && espeak-ng -v pt -w a.wav 'bom dia, tudo bem' && ffmpeg -loglevel error -y -i a.wav "
                             "-c:a libopus PTT-20240312-WA0001.opus && rm a.wav";
    EXPECT_EQ(std::system(make.c_str()), 0);
    std::ofstream(wa / "_chat.txt") << "12/03/2024 10:30 - Ana: PTT-20240312-WA0001.opus (arquivo anexado)\n";
    return wa;
  }

  // The synthetic model.
  fs::path model() {
    const fs::path path = root / "model.bin";
    const std::string synth = sh_quoted(LAVRATO_SYNTH_MODEL) + " " + sh_quoted(path) + " --text '" + kText + "'";
    EXPECT_EQ(std::system(synth.c_str()), 0);
    return path;
  }

  // The lines of one transcription job, up to the event that ends it, and
  // the review rows after it.
  static std::vector<std::string> job_lines(const fs::path& wa, const fs::path& model, bool force_cpu,
                                            const std::string& last_event = "degravacao://done") {
    return {R"({"cmd":"analisar_export","args":{"path":)" + json_string(wa) + "}}",
            R"({"cmd":"set_settings","args":{"novo":{"model_path":)" + json_string(model) + "}}}",
            std::string(R"({"cmd":"set_force_cpu","args":{"on":)") + (force_cpu ? "true" : "false") + "}}",
            R"({"cmd":"preparar"})",
            R"({"wait":")" + last_event + "\"}",
            R"({"cmd":"preview_conferencia"})"};
  }

  static inline std::uint64_t vulkan_memory_ = 0;
  lav::testsupport::TempDir tmp_{"lavrato-variants"};
  fs::path root = tmp_.path();
};

TEST_F(Variants, BackendAndLargeModelWarningPerProgram) {
  // Sizes around the 2 GiB rule and around the device's memory.
  const std::uint64_t fits = 2147483649ull;
  const bool main_fits = vulkan_memory_ >= fits + kHeadroom;
  const std::uint64_t beyond = vulkan_memory_ + 1;
  struct File {
    const char* name;
    std::optional<std::uint64_t> size;
  };
  const File files[] = {{"two.bin", 2147483648ull}, {"more.bin", fits}, {"beyond.bin", beyond}, {"none.bin", {}}};
  std::vector<std::string> lines = {R"({"cmd":"active_backend"})", R"({"cmd":"set_force_cpu","args":{"on":true}})",
                                    R"({"cmd":"active_backend"})", R"({"cmd":"set_force_cpu","args":{"on":false}})"};
  for (const File& f : files) {
    if (f.size) {
      std::ofstream(root / f.name);
      fs::resize_file(root / f.name, *f.size);
    }
    lines.push_back(R"({"cmd":"modelo_requer_aviso","args":{"path":)" + json_string(root / f.name) + "}}");
  }
  struct Program {
    const char* what;
    const char* path;
    std::vector<std::string> expected;
  };
  const Program programs[] = {
      {"main", LAVRATO_CMD, {"\"vulkan\"", "null", "\"cpu\"", "null", "false", main_fits ? "false" : "true", "true",
                             "false"}},
      {"compat-sse", LAVRATO_CMD_COMPAT_SSE, {"\"cpu\"", "null", "\"cpu\"", "null", "false", "true", "true", "false"}},
      {"compat-avx", LAVRATO_CMD_COMPAT_AVX, {"\"cpu\"", "null", "\"cpu\"", "null", "false", "true", "true", "false"}},
  };
  for (const Program& p : programs) {
    const Output out = run(p.path, lines);
    ASSERT_EQ(out.replies.size(), p.expected.size()) << p.what;
    for (std::size_t i = 0; i < p.expected.size(); ++i)
      EXPECT_EQ(ok_text(out.replies[i]), p.expected[i]) << p.what << ", line " << i << ": " << lines[i];
  }
}

TEST_F(Variants, VulkanTranscriptionGivesTheCpuText) {
  const fs::path wa = voice_export();
  const fs::path m = model();
  const Output gpu = run(LAVRATO_CMD, job_lines(wa, m, false));
  const Output cpu = run(LAVRATO_CMD, job_lines(wa, m, true));
  for (const Output* o : {&gpu, &cpu}) {
    ASSERT_EQ(o->replies.size(), 5u) << o->stderr_text;
    EXPECT_TRUE(o->has_event("degravacao://done"));
    EXPECT_FALSE(o->has_event("degravacao://gpu-fallback"));
    EXPECT_FALSE(o->has_event("degravacao://erro")) << o->stderr_text;
  }
  const std::string rows = ok_text(gpu.replies[4]);
  EXPECT_NE(rows.find(kText), std::string::npos) << rows;
  EXPECT_EQ(rows, ok_text(cpu.replies[4]));
  // The model ran on the Vulkan device, and with the CPU forced it did not.
  EXPECT_NE(gpu.stderr_text.find("Vulkan Timings"), std::string::npos) << gpu.stderr_text;
  EXPECT_EQ(cpu.stderr_text.find("Vulkan Timings"), std::string::npos) << cpu.stderr_text;
}

TEST_F(Variants, ModelBeyondTheDeviceFallsBackOnlyInTheMainProgram) {
  // A model file one byte larger than the device's memory (sparse, so it is
  // no model the loader takes): the main program falls back to the CPU, then
  // the load fails; the CPU-only programs test no memory and only fail.
  const fs::path wa = voice_export();
  const fs::path big = root / "big-model.bin";
  std::ofstream(big).put('\0');
  fs::resize_file(big, vulkan_memory_ + 1);
  struct Program {
    const char* what;
    const char* path;
    bool force_cpu;
    bool fallback;
  };
  const Program programs[] = {{"main", LAVRATO_CMD, false, true},
                              {"main with the CPU forced", LAVRATO_CMD, true, false},
                              {"compat-sse", LAVRATO_CMD_COMPAT_SSE, false, false},
                              {"compat-avx", LAVRATO_CMD_COMPAT_AVX, false, false}};
  for (const Program& p : programs) {
    const Output out = run(p.path, job_lines(wa, big, p.force_cpu, "degravacao://erro"));
    ASSERT_EQ(out.replies.size(), 5u) << p.what << out.stderr_text;
    EXPECT_EQ(out.has_event("degravacao://gpu-fallback"), p.fallback) << p.what;
    ASSERT_FALSE(out.events.empty()) << p.what;
    EXPECT_EQ(out.events.back(), "degravacao://erro") << p.what;
    if (p.fallback) {
      EXPECT_EQ(out.events.front(), "degravacao://gpu-fallback") << p.what;
    }
  }
}

// The old processors, emulated. The main program runs under qemu-user; the
// program it starts runs on the real processor, so each case puts the real
// CPU-only program under the right name and the recording stub under the
// other: the probe answer "cpu" comes from the real one, and the stub's
// record would show a wrong choice.
TEST_F(Variants, MainProgramRelaunchesOnEmulatedOldProcessors) {
  struct Case {
    const char* cpu;
    const char* right_name;
    const char* right_program;
    const char* wrong_name;
  };
  const Case cases[] = {
      {"Nehalem", "Lavrato-compat-SSE", LAVRATO_COMPAT_SSE, "Lavrato-compat-AVX"},
      {"SandyBridge", "Lavrato-compat-AVX", LAVRATO_COMPAT_AVX, "Lavrato-compat-SSE"},
  };
  for (const Case& c : cases) {
    const fs::path dir = root / c.cpu;
    const fs::path probe = dir / "tmp";
    fs::create_directories(probe);
    // Links, not copies: the programs find their folder by their own path.
    fs::create_hard_link(LAVRATO_PROGRAM, dir / "Lavrato");
    fs::create_hard_link(c.right_program, dir / c.right_name);
    fs::create_hard_link(LAVRATO_COMPAT_STUB, dir / c.wrong_name);
    // The main program would answer "vulkan" itself: the software device is visible.
    const std::string cmd = "cd " + sh_quoted(dir) + " && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=" + sh_quoted(probe) +
                            " LAVRATO_BACKEND_PROBE=1 GGML_VK_VISIBLE_DEVICES=0 qemu-x86_64 -cpu " + c.cpu + " " +
                            sh_quoted(dir / "Lavrato") + " 2> err.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << c.cpu << ": " << lav::testsupport::read_whole(dir / "err.txt");
    // The started program answers after the main one has ended.
    const fs::path answer = probe / "lavrato_backend.txt";
    for (int i = 0; i < 600 && !fs::exists(answer); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(answer)) << c.cpu << ": no probe answer";
    EXPECT_EQ(lav::testsupport::read_whole(answer), "cpu") << c.cpu;
    EXPECT_FALSE(fs::exists(dir / "started.txt")) << c.cpu << ": the wrong CPU-only program was started";
  }
}

TEST_F(Variants, CompatProgramsTranscribeOnEmulatedOldProcessors) {
  const fs::path wa = voice_export();
  const fs::path m = model();
  {
    // The emulated processor does refuse what it lacks: the AVX build dies on Nehalem.
    std::ofstream in(root / "in.jsonl");
    for (const std::string& line : job_lines(wa, m, false)) in << line << "\n";
    in.close();
    const std::string cmd = "cd " + sh_quoted(root) + " && APPDATA=" + sh_quoted(root / "appdata") +
                            " qemu-x86_64 -cpu Nehalem " + sh_quoted(LAVRATO_CMD_COMPAT_AVX) +
                            " < in.jsonl > /dev/null 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), 0);
  }
  struct Case {
    const char* cpu;
    const char* program;
  };
  for (const Case& c : {Case{"Nehalem", LAVRATO_CMD_COMPAT_SSE}, Case{"SandyBridge", LAVRATO_CMD_COMPAT_AVX}}) {
    const Output out = run(c.program, job_lines(wa, m, false), std::string("qemu-x86_64 -cpu ") + c.cpu);
    ASSERT_EQ(out.replies.size(), 5u) << c.cpu << out.stderr_text;
    EXPECT_FALSE(out.has_event("degravacao://erro")) << c.cpu << out.stderr_text;
    EXPECT_NE(ok_text(out.replies[4]).find(kText), std::string::npos) << c.cpu;
  }
}

}  // namespace
