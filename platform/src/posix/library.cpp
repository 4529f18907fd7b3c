#include "platform/library.hpp"

#include <dlfcn.h>

namespace lav::platform {

bool library_loads(const std::string& file_name) {
  void* h = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

const char* cuda_runtime_library_name() noexcept { return "libcudart.so.13"; }

const char* cuda_blas_lt_library_name() noexcept { return "libcublasLt.so.13"; }

}  // namespace lav::platform
