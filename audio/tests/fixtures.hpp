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
// An Ogg/Opus note of two-byte packets that each conceal 120 ms (six empty
// 20 ms frames), 255 packets to a page, whose pages state `granule_per_packet`
// samples at 48 kHz for each packet (5760 for what the packets really give;
// 960 for what a note of 20 ms packets states).
Bytes concealed_opus_note(int packets, std::uint64_t granule_per_packet, unsigned channels = 1);

// Decodes the file in a child process bound to `bytes` of memory: 0 when it
// fails with a Decode error whose detail begins with `detail`, 1 when it
// decodes, 2 for another error (its text written to standard error), -1
// when the child died.
int refused_within_memory(std::size_t bytes, const std::filesystem::path& file, const std::string& detail);

inline Bytes join(const std::vector<Bytes>& pages) {
  Bytes out;
  for (const auto& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace lav::audio::testing
