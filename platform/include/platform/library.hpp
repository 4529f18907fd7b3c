#pragma once
// Shared libraries: loading one by its file name through the system's
// standard search only to learn whether it can be loaded, the folder a
// loaded one lies in, and the file names of the system's libraries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lav::platform {

// Loads the library and releases it again at once; true when it loaded.
bool library_loads(const std::string& file_name);

// The folder of the loaded file (program or shared library) that holds the
// code or data at `address`; absent when no loaded file holds it.
std::optional<std::filesystem::path> folder_of_loaded_file(const void* address);

// The file name of a loadable module called `name` on this system
// ("ggml-cpu" is "ggml-cpu.dll" on Windows, "libggml-cpu.so" elsewhere).
std::string module_file_name(std::string_view name);

// The CUDA runtime's file name on this system ("cudart64_13.dll" on
// Windows, "libcudart.so.13" elsewhere).
const char* cuda_runtime_library_name() noexcept;

// The file name of CUDA's BLAS-Lt library, which the program looks for
// beside itself ("cublasLt64_13.dll" on Windows, "libcublasLt.so.13"
// elsewhere).
const char* cuda_blas_lt_library_name() noexcept;

}  // namespace lav::platform
