#pragma once
// The program's first steps, before any window, thread or task exists: the
// relaunch into a CPU-only build on an older processor, the CUDA guard and
// the backend probe mode.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cpu.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace lav {

inline constexpr const char* kLaunchedVariable = "LAVRATO_LAUNCHED";
inline constexpr const char* kForceCompatVariable = "LAVRATO_FORCE_COMPAT";
inline constexpr const char* kBackendProbeVariable = "LAVRATO_BACKEND_PROBE";
inline constexpr const char* kCudaDevicesVariable = "CUDA_VISIBLE_DEVICES";
// The file of the system's temporary folder the probe answers in.
inline constexpr const char* kBackendProbeFile = "lavrato_backend.txt";

// What the start asks of the machine; tests stand in their own.
class StartHost {
 public:
  virtual ~StartHost() = default;
  virtual platform::CpuFeatures cpu_features() = 0;
  // An environment variable; absent when it is not set.
  virtual std::optional<std::string> variable(const std::string& name) = 0;
  virtual Status set_variable(const std::string& name, const std::string& value) = 0;
  // The full path of the running program; absent when it cannot be had.
  virtual std::optional<std::filesystem::path> program_path() = 0;
  virtual bool is_regular_file(const std::filesystem::path& path) = 0;
  // Starts the program file with the arguments after its path, inheriting
  // our streams, working folder and environment plus the overrides; true
  // when it started.
  virtual bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const platform::EnvironmentOverrides& extra_environment) = 0;
  virtual Result<std::filesystem::path> temp_folder() = 0;
};

// The machine itself, through platform/.
StartHost& system_start_host();

// The program's arguments without the first (its path), unchanged, in order.
std::vector<std::string> forwarded_args(int argc, const char* const* argv);

// The CPU-only program that should run in our place, when there is one and
// its file exists beside us: none for a program whose file name holds
// "compat" (ASCII case ignored), when LAVRATO_LAUNCHED is set (any value),
// and on a processor with AVX2 and FMA unless LAVRATO_FORCE_COMPAT is
// exactly "avx" or "sse".
std::optional<std::filesystem::path> compat_program_to_start(StartHost& host);

// The relaunch decision carried out: starts the CPU-only program with the
// arguments and LAVRATO_LAUNCHED=1. True when it started, and this program
// must then end at once with exit code 0; a program that is missing or does
// not start leaves us running ourselves.
bool relaunch(StartHost& host, const std::vector<std::string>& args);

// Sets CUDA_VISIBLE_DEVICES to "-1" unless CUDA's BLAS-Lt library is a
// regular file beside the program (also when the program's folder cannot
// be had). Answers whether CUDA stays: true when the library lies beside
// the program, the only case in which the speech library's CUDA module is
// loaded. Fails with the system's words when the variable cannot be set.
Result<bool> cuda_guard(StartHost& host);

// The probe mode: when LAVRATO_BACKEND_PROBE is set (any value), writes the
// detected backend's bare bytes into "lavrato_backend.txt" of the temporary
// folder (a failed write is ignored) and answers true: the program then ends
// with exit code 0 without a window. False, detecting nothing, otherwise.
bool answer_backend_probe(StartHost& host, const std::function<std::string()>& detect);

// The steps above in their order: the relaunch, the CUDA guard, the probe.
// The exit code when the program must end now, none when it goes on to
// build the window. A guard that cannot set its variable writes why on
// standard error and ends the program with 1.
std::optional<int> run_start(StartHost& host, const std::vector<std::string>& args,
                             const std::function<std::string()>& detect);

}  // namespace lav
