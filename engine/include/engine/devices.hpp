#pragma once
// The speech library's backends and what ggml's device registry says about
// the GPUs of one backend.
//
// The main program's ggml carries no backend of its own: each one (CPU,
// Vulkan, CUDA) is a module beside the ggml library, loaded by the registry
// at run time, so that a machine without a GPU runtime still starts the
// program and a module that cannot be loaded (its runtime or driver
// missing) only means that backend has no device. The CPU-only programs'
// ggml has its CPU backend built in and loads nothing.
#include <cstdint>
#include <string_view>

namespace lav::engine {

struct DeviceMemory {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

// Whether the CUDA module may be loaded: the program's start decides it
// (the CUDA guard), before any thread runs. Off until then.
void allow_cuda_backend(bool allowed) noexcept;

// Loads the backend modules once for the process, the first time anything
// asks for a device or a model; afterwards the registry never changes. Safe
// from any thread: a second caller waits for the first load to end.
void load_backends();

// Number of GPU devices of the backend registered under the name ("CUDA",
// "Vulkan"); 0 when this build has no such backend or its module did not
// load.
int gpu_device_count(std::string_view backend_name);

// Free and total memory of the backend's first device; zeros without one.
DeviceMemory first_gpu_device_memory(std::string_view backend_name);

}  // namespace lav::engine
