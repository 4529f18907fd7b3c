#pragma once
// Which of the three programs this is. The main program `Lavrato` detects
// its GPU backends; the CPU-only programs `Lavrato-compat-AVX` and
// `Lavrato-compat-SSE` are built without them and take "cpu" wherever the
// main program would detect (and they never set the CUDA guard).
namespace lav {

// True in the CPU-only programs. Fixed when the program is linked: the one
// source (app/session/variant/build_variant.cpp) is compiled once for each kind.
bool cpu_only_build() noexcept;

}  // namespace lav
