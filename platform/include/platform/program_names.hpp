#pragma once
// The file names of the program's CPU-only builds on this system, which the
// main program starts from its own folder in its place on older processors.
namespace lav::platform {

// The build for processors with AVX but without AVX2 or FMA
// ("Lavrato-compat-AVX.exe" on Windows, "Lavrato-compat-AVX" elsewhere).
const char* compat_avx_program_name() noexcept;

// The build for processors without AVX ("Lavrato-compat-SSE.exe" on
// Windows, "Lavrato-compat-SSE" elsewhere).
const char* compat_sse_program_name() noexcept;

}  // namespace lav::platform
