#pragma once
// Stands in for the machine's GPUs in the app's tests: one GPU of each kind
// asked for, each with `memory` bytes; counts every question asked.
#include <cstdint>

#include "app/backend.hpp"

namespace lav::testsupport {

class FakeDevices final : public ComputeDevices {
 public:
  FakeDevices(int cuda, int vulkan, std::uint64_t memory) : cuda_(cuda), vulkan_(vulkan), memory_(memory) {}
  bool cuda_runtime_loads() override { return ++asked, cuda_ > 0; }
  int cuda_device_count() override { return ++asked, cuda_; }
  int vulkan_device_count() override { return ++asked, vulkan_; }
  GpuMemory cuda_first_device_memory() override { return ++asked, GpuMemory{memory_, memory_}; }
  GpuMemory vulkan_first_device_memory() override { return ++asked, GpuMemory{memory_, memory_}; }
  int asked = 0;

 private:
  int cuda_, vulkan_;
  std::uint64_t memory_;
};

}  // namespace lav::testsupport
