// Program files carry no extension here.
#include "platform/program_names.hpp"

namespace lav::platform {

const char* compat_avx_program_name() noexcept { return "Lavrato-compat-AVX"; }

const char* compat_sse_program_name() noexcept { return "Lavrato-compat-SSE"; }

}  // namespace lav::platform
