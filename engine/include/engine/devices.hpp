#pragma once
// What ggml's device registry says about the GPUs of one backend.
#include <cstdint>
#include <string_view>

namespace lav::engine {

struct DeviceMemory {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

// Number of GPU devices of the backend registered under the name ("CUDA",
// "Vulkan"); 0 when this build has no such backend.
int gpu_device_count(std::string_view backend_name);

// Free and total memory of the backend's first device; zeros without one.
DeviceMemory first_gpu_device_memory(std::string_view backend_name);

}  // namespace lav::engine
