#include "engine/whisper_info.hpp"

#include <whisper.h>

#include "engine/devices.hpp"

namespace lav::engine {

std::string speech_library_system_info() {
  // Each loaded backend tells its own features.
  load_backends();
  const char* info = whisper_print_system_info();
  return info ? info : "";
}

}  // namespace lav::engine
