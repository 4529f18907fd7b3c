#pragma once
// The system's cryptographic random source.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace lav::platform {

// Fills `out` from the system's cryptographic random source; fails, with
// the system's words, when the source cannot be read.
Status fill_random(std::span<std::uint8_t> out);

}  // namespace lav::platform
