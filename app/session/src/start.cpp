#include "app/start.hpp"

#include <cstdio>

#include "app/build_variant.hpp"
#include "core/text.hpp"
#include "engine/devices.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/library.hpp"
#include "platform/program_names.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace {

class SystemStartHost final : public StartHost {
 public:
  platform::CpuFeatures cpu_features() override { return platform::cpu_features(); }
  std::optional<std::string> variable(const std::string& name) override {
    return platform::environment_variable(name);
  }
  Status set_variable(const std::string& name, const std::string& value) override {
    return platform::set_environment_variable(name, value);
  }
  std::optional<fs::path> program_path() override { return platform::program_path(); }
  bool is_regular_file(const fs::path& path) override { return regular_file_exists(path); }
  bool start(const fs::path& program, const std::vector<std::string>& args,
             const platform::EnvironmentOverrides& extra_environment) override {
    return platform::start_program(program, args, extra_environment);
  }
  Result<fs::path> temp_folder() override { return platform::system_temp_dir(); }
};

// The lower-case file name of the program, empty when it has none or it is
// not UTF-8.
std::string lower_file_name(const fs::path& program) {
  const std::string name = program.filename().string();
  if (!is_valid_utf8(name)) return {};
  return ascii_lower(name);
}

}  // namespace

StartHost& system_start_host() {
  static SystemStartHost host;
  return host;
}

std::vector<std::string> forwarded_args(int argc, const char* const* argv) {
  std::vector<std::string> out;
  // An argc of 0 skips the loop just as 1 does and gives an empty list.
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::optional<fs::path> compat_program_to_start(StartHost& host) {
  const auto program = host.program_path();
  if (!program) return std::nullopt;
  // This check and the next both stop a chain of relaunches. A name that is not UTF-8 comes back
  // empty and passes here, but a program started by relaunch still stops at the variable.
  if (lower_file_name(*program).find("compat") != std::string::npos) return std::nullopt;
  if (host.variable(kLaunchedVariable)) return std::nullopt;

  const char* chosen = nullptr;
  const auto forced = host.variable(kForceCompatVariable);
  // An unset variable equals neither word, and neither does "AVX" in capitals; both cases go on to
  // the processor check.
  if (forced == "avx") {
    chosen = platform::compat_avx_program_name();
  } else if (forced == "sse") {
    chosen = platform::compat_sse_program_name();
  } else {
    const platform::CpuFeatures cpu = host.cpu_features();
    // Both features are required. A processor with AVX2 but no FMA goes on to the next line, where
    // AVX alone decides between the two programs.
    if (cpu.avx2 && cpu.fma) return std::nullopt;
    chosen = cpu.avx ? platform::compat_avx_program_name() : platform::compat_sse_program_name();
  }

  const fs::path folder = program->parent_path();
  // A bare file name has no parent, and joining onto an empty folder would search the working
  // folder instead of the program's.
  if (folder.empty()) return std::nullopt;
  fs::path target = folder / chosen;
  if (!host.is_regular_file(target)) return std::nullopt;
  return target;
}

bool relaunch(StartHost& host, const std::vector<std::string>& args) {
  const auto target = compat_program_to_start(host);
  if (!target) return false;
  // The override goes to the started program only. When the start fails, our own environment is
  // unchanged and this process carries on as a first start.
  return host.start(*target, args, {{kLaunchedVariable, "1"}});
}

Result<bool> cuda_guard(StartHost& host) {
  const auto program = host.program_path();
  if (program && program->has_parent_path() &&
      host.is_regular_file(program->parent_path() / platform::cuda_blas_lt_library_name()))
    return true;
  // CUDA takes -1 as no visible device. It reads the variable when it initializes, so this must
  // run before any CUDA call.
  LAV_TRY_STATUS(host.set_variable(kCudaDevicesVariable, "-1"));
  return false;
}

bool answer_backend_probe(StartHost& host, const std::function<std::string()>& detect) {
  if (!host.variable(kBackendProbeVariable)) return false;
  const std::string backend = detect();
  if (auto folder = host.temp_folder()) {
    // Nothing reports a failed write: the answer is then simply missing.
    (void)write_file_atomic(*folder / kBackendProbeFile, backend);
  }
  // True even when the temporary folder cannot be had, so a probe run still ends without a window.
  return true;
}

std::optional<int> run_start(StartHost& host, const std::vector<std::string>& args,
                             const std::function<std::string()>& detect) {
  // Comes first so that the program taking our place runs the guard and the probe itself; it
  // inherits the probe variable with the rest of the environment.
  if (relaunch(host, args)) return 0;
  // The CPU-only programs have no CUDA backend to guard: the variable is
  // neither read nor set.
  if (!cpu_only_build()) {
    auto guarded = cuda_guard(host);
    if (!guarded) {
      std::fprintf(stderr, "Lavrato: não foi possível definir %s como \"-1\": %s\n", kCudaDevicesVariable,
                   guarded.error().text.c_str());
      return 1;
    }
    engine::allow_cuda_backend(*guarded);
  }
  // Follows the guard so that a detection looking for CUDA devices already meets its outcome.
  if (answer_backend_probe(host, detect)) return 0;
  return std::nullopt;
}

}  // namespace lav
