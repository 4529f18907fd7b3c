#pragma once
// Loading a shared library by its file name through the system's standard
// search, only to learn whether it can be loaded.
#include <string>

namespace lav::platform {

// Loads the library and releases it again at once; true when it loaded.
bool library_loads(const std::string& file_name);

// The CUDA runtime's file name on this system ("cudart64_13.dll" on
// Windows, "libcudart.so.13" elsewhere).
const char* cuda_runtime_library_name() noexcept;

// The file name of CUDA's BLAS-Lt library, which the program looks for
// beside itself ("cublasLt64_13.dll" on Windows, "libcublasLt.so.13"
// elsewhere).
const char* cuda_blas_lt_library_name() noexcept;

}  // namespace lav::platform
