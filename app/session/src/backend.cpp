/*
 * Chooses between CUDA, Vulkan and the CPU, and judges whether a model of a given size fits the
 * first GPU's memory. The rules see the machine through ComputeDevices, and the overloads without
 * that argument pass the real one. Memory is asked for only once a GPU backend is chosen, and the
 * large-model warning builds on that answer.
 */
#include "app/backend.hpp"

#include <limits>

#include "app/build_variant.hpp"
#include "engine/devices.hpp"
#include "platform/files.hpp"
#include "platform/library.hpp"

namespace lav {

namespace {

class SystemDevices final : public ComputeDevices {
 public:
  bool cuda_runtime_loads() override {
    return platform::library_loads(platform::cuda_runtime_library_name());
  }
  int cuda_device_count() override { return engine::gpu_device_count("CUDA"); }
  int vulkan_device_count() override { return engine::gpu_device_count("Vulkan"); }
  GpuMemory cuda_first_device_memory() override { return convert(engine::first_gpu_device_memory("CUDA")); }
  GpuMemory vulkan_first_device_memory() override { return convert(engine::first_gpu_device_memory("Vulkan")); }

 private:
  static GpuMemory convert(engine::DeviceMemory m) { return GpuMemory{m.free, m.total}; }
};

}  // namespace

ComputeDevices& system_compute_devices() {
  // Stateless: every call asks the machine again.
  static SystemDevices devices;
  return devices;
}

std::string detect_backend(ComputeDevices& devices) {
  // The CPU-only programs have no GPU backend to look for.
  if (cpu_only_build()) return "cpu";
  // The CUDA devices are not counted when the runtime does not load.
  if (devices.cuda_runtime_loads() && devices.cuda_device_count() >= 1) return "cuda";
  // A negative count falls through just as zero does.
  if (devices.vulkan_device_count() >= 1) return "vulkan";
  return "cpu";
}

std::string detect_backend() { return detect_backend(system_compute_devices()); }

BackendFit detect_backend_with_memory(std::uint64_t size, ComputeDevices& devices) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates because a size near the 64-bit limit would otherwise wrap round to a small need and
  // seem to fit.
  const std::uint64_t needed = size > kMax - kGpuHeadroomBytes ? kMax : size + kGpuHeadroomBytes;
  std::string backend = detect_backend(devices);
  // CUDA is judged by free memory and Vulkan by total. With 700 MiB of headroom, a 1 GiB model
  // needs 1724 MiB.
  if (backend == "cuda") return BackendFit{backend, devices.cuda_first_device_memory().free >= needed};
  if (backend == "vulkan") return BackendFit{backend, devices.vulkan_first_device_memory().total >= needed};
  return BackendFit{backend, true};
}

BackendFit detect_backend_with_memory(std::uint64_t size) {
  return detect_backend_with_memory(size, system_compute_devices());
}

bool model_needs_warning(std::optional<std::uint64_t> file_size,
                         const std::function<BackendFit(std::uint64_t)>& detect) {
  // A file of exactly the limit is not large. Returning here also spares the devices any question
  // about a small or missing file.
  if (!file_size || *file_size <= kLargeModelBytes) return false;
  const BackendFit fit = detect(*file_size);
  // The CPU reports that everything fits, so the backend's name has to be checked as well.
  return fit.backend == "cpu" || !fit.fits;
}

bool model_file_needs_warning(const std::filesystem::path& path, ComputeDevices& devices) {
  return model_needs_warning(regular_file_size(path),
                             [&](std::uint64_t s) { return detect_backend_with_memory(s, devices); });
}

bool model_file_needs_warning(const std::filesystem::path& path) {
  return model_file_needs_warning(path, system_compute_devices());
}

}  // namespace lav
