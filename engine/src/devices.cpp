#include "engine/devices.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include <ggml-backend.h>

#include "platform/file_system.hpp"
#include "platform/library.hpp"

namespace lav::engine {

namespace {

std::atomic<bool> g_cuda_allowed{false};

// Integrated GPUs count as well as discrete ones.
bool is_gpu(ggml_backend_dev_t dev) {
  const auto type = ggml_backend_dev_type(dev);
  return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

ggml_backend_dev_t first_gpu(ggml_backend_reg_t reg) {
  const size_t n = ggml_backend_reg_dev_count(reg);
  for (size_t i = 0; i < n; ++i) {
    ggml_backend_dev_t dev = ggml_backend_reg_dev_get(reg, i);
    if (dev != nullptr && is_gpu(dev)) return dev;
  }
  return nullptr;
}

void load_modules() {
  // A ggml with its backends built in (the CPU-only programs') has its CPU
  // device already, and no module of its own to load.
  if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr) return;
  // The modules lie beside the ggml library the program loaded: the
  // program's folder once installed, bin/ of the build tree.
  const auto folder = platform::folder_of_loaded_file(reinterpret_cast<const void*>(&ggml_backend_load));
  if (!folder) return;
  const bool cuda = g_cuda_allowed.load();
  for (const char* name : {"ggml-cpu", "ggml-vulkan", "ggml-cuda"}) {
    if (std::string_view(name) == "ggml-cuda" && !cuda) continue;
    const std::filesystem::path module = *folder / platform::module_file_name(name);
    const auto info = platform::file_system().info(nullptr, module, platform::Links::Follow);
    if (!info || info->kind != platform::FileKind::Regular) continue;
    // A module that does not load (a runtime or driver it needs is missing)
    // leaves its backend without devices; ggml only logs it, to our silent
    // logger.
    (void)ggml_backend_load(module.c_str());
  }
}

}  // namespace

void allow_cuda_backend(bool allowed) noexcept { g_cuda_allowed.store(allowed); }

void load_backends() {
  static std::once_flag once;
  std::call_once(once, load_modules);
}

int gpu_device_count(std::string_view backend_name) {
  load_backends();
  ggml_backend_reg_t reg = ggml_backend_reg_by_name(std::string(backend_name).c_str());
  if (reg == nullptr) return 0;
  int count = 0;
  const size_t n = ggml_backend_reg_dev_count(reg);
  for (size_t i = 0; i < n; ++i) {
    ggml_backend_dev_t dev = ggml_backend_reg_dev_get(reg, i);
    if (dev != nullptr && is_gpu(dev)) ++count;
  }
  return count;
}

DeviceMemory first_gpu_device_memory(std::string_view backend_name) {
  load_backends();
  DeviceMemory out;
  ggml_backend_reg_t reg = ggml_backend_reg_by_name(std::string(backend_name).c_str());
  if (reg == nullptr) return out;
  ggml_backend_dev_t dev = first_gpu(reg);
  if (dev == nullptr) return out;
  size_t free = 0;
  size_t total = 0;
  ggml_backend_dev_memory(dev, &free, &total);
  out.free = free;
  out.total = total;
  return out;
}

}  // namespace lav::engine
