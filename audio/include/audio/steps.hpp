#pragma once
// The steps behind decode_to_16k_mono: byte sources, the three roads, the
// downmix and the 16 kHz resampler. Exposed for the tests and the benchmark.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/decode.hpp"
#include "platform/result.hpp"

struct OpusDecoder;  // libopus' decoder

namespace lav::audio {

inline constexpr std::uint32_t kTargetRate = 16000;
// The lowest source rate that is taken: below it no speech fits, and each
// input sample would become more than 16 output samples.
inline constexpr std::uint32_t kMinSourceRate = 1000;
// At most this many samples are reserved from a length that a header
// claims; buffers grow past it only from what is really decoded.
inline constexpr std::uint64_t kMaxReservedSamples = std::uint64_t{1} << 22;

// A decoded value as the engine takes it, the way a conversion to 16-bit PCM
// would: NaN is silence, and anything beyond full scale (the infinities
// included) is full scale. Values within [-1, 1] pass unchanged.
inline float full_scale(double v) noexcept {
  if (v != v) return 0.0f;
  if (v > 1.0) return 1.0f;
  if (v < -1.0) return -1.0f;
  return static_cast<float>(v);
}

// The most audio an Opus packet can hold (120 ms) per byte it takes in a
// file: a packet of one byte, and at least one more byte of framing. A
// stream that states no duration is held to it.
inline constexpr std::uint64_t kOpusMaxSamplesPerByte = 48000 * 120 / 1000 / 2;  // at 48 kHz, per channel

// ---------------------------------------------------------------------------
// Byte sources

// Sequential bytes with seeking. read() answers 0 only at the real end of the
// data; a failed read answers the system's error text.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t, std::string> read(std::uint8_t* dst, std::size_t n) = 0;
  virtual Result<void, std::string> seek(std::uint64_t pos) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t size() const = 0;
};

class FileSource final : public ByteSource {
 public:
  // Opens the file and reads its size; failures are Io with the system's text.
  static Result<FileSource, AudioError> open(const std::filesystem::path& path);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;

  Result<std::size_t, std::string> read(std::uint8_t* dst, std::size_t n) override;
  Result<void, std::string> seek(std::uint64_t pos) override;
  std::uint64_t position() const override { return pos_; }
  std::uint64_t size() const override { return size_; }

 private:
  FileSource(std::FILE* f, std::uint64_t size) : f_(f), size_(size) {}
  std::FILE* f_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

// Bytes held in memory (not owned).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t, std::string> read(std::uint8_t* dst, std::size_t n) override;
  Result<void, std::string> seek(std::uint64_t pos) override;
  std::uint64_t position() const override { return pos_; }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Routing

enum class Road { Mp4, Ogg, General };

// The part of the file name after its last dot, as written; none for a name
// without a dot, one whose only dot is its first character, or invalid text.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// The road the extension asks for: Mp4 for mp4/m4v/mov, Ogg for ogg/oga/opus
// (which still falls back to General when the file holds no Opus), else General.
Road road_for(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// MP4 road

// Where an AAC track's decoder configuration is read from.
struct AacConfig {
  unsigned object_type = 0;
  unsigned frequency_index = 0;
  unsigned channel_config = 0;
};

// Reads the first fields of an AudioSpecificConfig; the error is the detail
// of an Unsupported.
Result<AacConfig, std::string> parse_audio_specific_config(std::span<const std::uint8_t> asc);

// The 7-byte ADTS header (no CRC) written before an access unit of
// payload_size bytes.
std::array<std::uint8_t, 7> adts_header(const AacConfig& config, std::size_t payload_size);

Result<std::vector<float>, AudioError> decode_mp4_aac(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Ogg/Opus road

struct OggPacket {
  std::vector<std::uint8_t> data;
  std::uint32_t serial = 0;
  std::uint32_t link = 0;  // of the chain: 0 for the first logical stream
  // The granule position of the page, on the last packet completed on it;
  // -1 on every other packet (and where the page states none).
  std::int64_t granule = -1;
};

// CRC-32 of an Ogg page (polynomial 0x04C11DB7, no reflection, start 0).
std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// Packets of the first logical stream of an Ogg file, read through an 8 KiB
// buffer, and of each stream chained after it: a stream that begins after the
// followed one has ended is the next link. Pages of streams interleaved with
// the followed one are checked and passed over.
class OggPacketReader {
 public:
  explicit OggPacketReader(ByteSource& source);
  // The next packet; none at the end of the data, or when the data does not
  // begin with an Ogg page at all. Errors are the reader's message.
  Result<std::optional<OggPacket>, std::string> next_packet();
  // Hands a packet back: the next call answers it again.
  void unread(OggPacket packet) { ready_.push_front(std::move(packet)); }
  // The bytes of the pages read so far.
  std::uint64_t bytes_read() const noexcept { return page_offset_; }

 private:
  Result<std::size_t, std::string> fill(std::uint8_t* dst, std::size_t n);
  Result<bool, std::string> read_page();

  ByteSource& source_;
  std::vector<std::uint8_t> buf_;
  std::size_t buf_pos_ = 0;
  std::size_t buf_len_ = 0;
  std::uint64_t page_offset_ = 0;
  bool started_ = false;
  bool finished_ = false;
  bool ended_ = false;  // the followed stream's last page was read
  std::uint32_t link_ = 0;
  std::uint32_t serial_ = 0;
  std::uint32_t next_sequence_ = 0;
  std::vector<std::uint8_t> partial_;
  bool has_partial_ = false;
  std::deque<OggPacket> ready_;
};

struct OpusHead {
  unsigned channels = 0;
  unsigned pre_skip = 0;
};
// The identification header when the packet is one (19 bytes or more,
// beginning "OpusHead").
std::optional<OpusHead> parse_opus_head(std::span<const std::uint8_t> packet);

// Decodes the reader's remaining packets of the given link, leaving the
// first packet of a later link to the reader; answers interleaved samples,
// within full scale. The link may not decode to more than its pages state
// (their granule positions, with a second to spare), nor, where they state
// nothing, to more than its bytes can hold: beyond that it is a Decode
// error, found as soon as the excess is decoded.
Result<std::vector<float>, AudioError> decode_opus_packets(OggPacketReader& reader, ::OpusDecoder* decoder,
                                                           unsigned channels, std::uint32_t link);

// The Ogg/Opus road, falling back to the general road.
Result<std::vector<float>, AudioError> decode_media_file(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// General road

struct ProbedAudio {
  std::vector<float> samples;  // mono
  std::uint32_t rate = 0;
};

// Probes, picks the first decodable audio track, decodes and mixes it to mono
// at the track's rate.
Result<ProbedAudio, AudioError> decode_with_probe(ByteSource& source, std::optional<std::string> hint);

// The same, resampled block by block while decoding; Empty when the track
// gave no sample.
Result<std::vector<float>, AudioError> decode_with_probe_16k(ByteSource& source, std::optional<std::string> hint);

// ---------------------------------------------------------------------------
// Downmix and resampling

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels);

// Windowed-sinc resampler to 16000 Hz taking fixed blocks of 1024 samples.
// push() may be called with any amount; finish() handles the incomplete last
// block. The output does not depend on how the input is split across push().
class Resampler16k {
 public:
  static constexpr std::size_t kBlock = 1024;
  static constexpr std::size_t kSincLen = 256;
  static constexpr std::size_t kOversampling = 256;
  static constexpr double kCutoff = 0.95;
  static constexpr double kMaxRelativeRatio = 2.0;

  // expected_input: the number of input samples, when known, for reserving
  // the output once.
  static Result<Resampler16k, std::string> create(std::uint32_t source_rate, std::uint64_t expected_input = 0);

  void push(std::span<const float> samples);
  std::vector<float> finish() &&;
  std::uint64_t input_count() const { return input_count_; }

 private:
  Resampler16k() = default;
  void run_block(const float* block, std::size_t keep);
  const float* coefficients(std::uint64_t phase);

  double ratio_ = 1.0;
  std::uint64_t step_int_ = 0;   // input samples per output, integer part ...
  std::uint64_t step_frac_ = 0;  // ... and remainder in units of 1/den_
  std::uint64_t den_ = 1;        // output rate over the rates' gcd
  std::vector<float> table_;        // (kOversampling + 1) rows of kSincLen taps
  std::vector<float> phase_cache_;                   // per-phase interpolated taps, when den_ is small
  std::vector<float> scratch_;
  std::vector<float> history_;  // kSincLen - 1 samples before the block, then the block
  std::size_t pending_ = 0;     // samples of the current block gathered so far
  std::uint64_t blocks_done_ = 0;
  std::uint64_t next_int_ = 0;   // integer position of the next output
  std::uint64_t next_frac_ = 0;  // its fraction in units of 1/den_
  std::uint64_t input_count_ = 0;
  std::vector<float> out_;
};

Result<std::vector<float>, AudioError> resample_to_16k(std::span<const float> samples, std::uint32_t source_rate);

}  // namespace lav::audio
