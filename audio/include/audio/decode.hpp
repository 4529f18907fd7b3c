#pragma once
// Any audio or video file to 32-bit float mono samples at 16000 Hz.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace lav::audio {

enum class AudioErrorKind { Io, Unsupported, Decode, Resample, Empty };

struct AudioError {
  AudioErrorKind kind;
  std::string detail;  // unused for Empty
  // The Portuguese message shown to the clerk.
  std::string message() const;
};

Result<std::vector<float>, AudioError> decode_to_16k_mono(const std::filesystem::path& path);

}  // namespace lav::audio
