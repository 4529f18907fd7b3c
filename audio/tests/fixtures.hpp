#pragma once
// Fixture files for the audio tests, made once per run in a temporary folder
// with ffmpeg, sox, espeak-ng and libopus.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lav::audio::testing {

using Bytes = std::vector<std::uint8_t>;

// The temporary folder of this run (removed at exit).
const std::filesystem::path& fixture_dir();

// Runs a fixed command line; false when it fails.
bool run(const std::string& command);

// A fixture made once by a shell command writing to the named file in the
// fixture folder; {out} in the command stands for that file's path and
// {speech} for a 3 s espeak-ng speech recording at 22050 Hz.
std::filesystem::path made(const std::string& name, const std::string& command);

Bytes read_file(const std::filesystem::path& p);
std::filesystem::path write_file(const std::string& name, const Bytes& bytes);

// 16-bit PCM WAV of interleaved samples.
Bytes make_wav(const std::vector<std::int16_t>& samples, unsigned rate, unsigned channels);

struct OpusOptions {
  unsigned channels = 1;
  unsigned pre_skip = 312;
  std::size_t head_size = 19;     // of the identification header
  unsigned header_channels = 0;   // channel byte written; 0: channels
  int packets = 25;               // 20 ms each
  int corrupt_packet = -1;        // index of a packet replaced by an invalid one
  std::uint32_t serial = 0x1234;
  double frequency = 440.0;
};

// The pages of one Ogg/Opus logical stream, one packet per page.
std::vector<Bytes> opus_pages(const OpusOptions& o);
inline Bytes join(const std::vector<Bytes>& pages) {
  Bytes out;
  for (const auto& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace lav::audio::testing
