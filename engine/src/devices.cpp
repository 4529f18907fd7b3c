/*
 * Looks a backend up by name in ggml's registry and walks its device list by index to count its
 * GPUs or read the memory of the first one. A backend that is not registered, or has no GPU, gives
 * zeros rather than an error.
 */
#include "engine/devices.hpp"

#include <string>

#include <ggml-backend.h>

namespace lav::engine {

namespace {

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

}  // namespace

int gpu_device_count(std::string_view backend_name) {
  // A string_view need not end in a NUL, so a temporary string supplies one for the C call.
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
  DeviceMemory out;
  ggml_backend_reg_t reg = ggml_backend_reg_by_name(std::string(backend_name).c_str());
  if (reg == nullptr) return out;
  ggml_backend_dev_t dev = first_gpu(reg);
  if (dev == nullptr) return out;
  // ggml writes through size_t pointers, so locals take the values before they go into the 64-bit
  // fields.
  size_t free = 0;
  size_t total = 0;
  ggml_backend_dev_memory(dev, &free, &total);
  out.free = free;
  out.total = total;
  return out;
}

}  // namespace lav::engine
