#pragma once
// Which compute backend the speech library would use, and whether a model
// of a given size fits on the first GPU with room to spare.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lav {

struct BackendFit {
  std::string backend;  // "cuda", "vulkan" or "cpu"
  bool fits = true;
  bool operator==(const BackendFit&) const = default;
};

// 700 MiB added to the model size before comparing with the GPU's memory.
inline constexpr std::uint64_t kGpuHeadroomBytes = 700ull * 1024 * 1024;
// The model warning looks only at files larger than 2 GiB.
inline constexpr std::uint64_t kLargeModelBytes = 2ull * 1024 * 1024 * 1024;

struct GpuMemory {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

// What the detection asks of the machine; tests stand in their own.
class ComputeDevices {
 public:
  virtual ~ComputeDevices() = default;
  // Loads the CUDA runtime library by name and releases it at once.
  virtual bool cuda_runtime_loads() = 0;
  virtual int cuda_device_count() = 0;
  virtual int vulkan_device_count() = 0;
  virtual GpuMemory cuda_first_device_memory() = 0;
  virtual GpuMemory vulkan_first_device_memory() = 0;
};

// The machine itself: the CUDA runtime through the platform's library
// loader, the devices through ggml's device registry.
ComputeDevices& system_compute_devices();

// "cuda" when the CUDA runtime loads and a CUDA device is counted, else
// "vulkan" when a Vulkan device is counted, else "cpu". Never fails.
std::string detect_backend(ComputeDevices& devices);
std::string detect_backend();

// The same choice with the fit of a model of `size` bytes: the first CUDA
// device's free memory, or the first Vulkan device's total memory, must hold
// size + 700 MiB (saturating); always fits on "cpu". Never fails.
BackendFit detect_backend_with_memory(std::uint64_t size, ComputeDevices& devices);
BackendFit detect_backend_with_memory(std::uint64_t size);

// The warning rule of the settings page: false when the size is unknown or
// at most 2 GiB (the detection is then not asked), else true when the
// detection answers "cpu" or no fit.
bool model_needs_warning(std::optional<std::uint64_t> file_size,
                         const std::function<BackendFit(std::uint64_t)>& detect);

// The command `modelo_requer_aviso` {path}: the rule over the file's size
// as its metadata gives it, with the machine's detection.
bool model_file_needs_warning(const std::filesystem::path& path, ComputeDevices& devices);
bool model_file_needs_warning(const std::filesystem::path& path);

}  // namespace lav
