#pragma once
#include <string>

namespace lav::engine {

// The speech library's own description of the processor features it uses.
std::string speech_library_system_info();

}  // namespace lav::engine
