/*
 * Copies whisper's system information into a std::string, with null becoming empty.
 */
#include "engine/whisper_info.hpp"

#include <whisper.h>

namespace lav::engine {

std::string speech_library_system_info() {
  const char* info = whisper_print_system_info();
  return info ? info : "";
}

}  // namespace lav::engine
