/*
 * Finds out whether a shared library can be loaded by loading it and releasing it at once.
 */
#include "platform/dynlib.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace lav::platform {

bool library_loads(const std::string& file_name) {
#ifdef _WIN32
  HMODULE h = LoadLibraryA(file_name.c_str());
  if (h == nullptr) return false;
  FreeLibrary(h);
  return true;
#else
  // RTLD_NOW resolves undefined functions right away, so a library missing one fails here.
  void* h = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
#endif
}

const char* cuda_runtime_library_name() noexcept {
#ifdef _WIN32
  return "cudart64_13.dll";
#else
  return "libcudart.so.13";
#endif
}

}  // namespace lav::platform
