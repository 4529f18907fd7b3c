/*
 * Asks the dynamic loader whether a library can be loaded and which folder a loaded one came from,
 * and gives library names in this platform's form.
 */
#include "platform/library.hpp"

#include <dlfcn.h>

namespace lav::platform {

bool library_loads(const std::string& file_name) {
  // RTLD_NOW resolves all symbols at once, so an unmet one fails here; RTLD_LOCAL keeps the
  // probe's symbols out of later lookups.
  void* h = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

std::optional<std::filesystem::path> folder_of_loaded_file(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return std::nullopt;
  std::filesystem::path file(info.dli_fname);
  // The program itself may be named as it was started; its own link is the
  // full path.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::canonical(file, ec);
  if (ec) return std::nullopt;
  if (!full.has_parent_path()) return std::nullopt;
  return full.parent_path();
}

std::string module_file_name(std::string_view name) { return "lib" + std::string(name) + ".so"; }

const char* cuda_runtime_library_name() noexcept { return "libcudart.so.13"; }

const char* cuda_blas_lt_library_name() noexcept { return "libcublasLt.so.13"; }

}  // namespace lav::platform
