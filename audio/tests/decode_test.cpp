// Routing, the general road, the MP4 road and the error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <system_error>

#include "audio/steps.hpp"
#include "fixtures.hpp"
#include "testsupport/memory_bound.hpp"

namespace lav::audio {
namespace {

using testing::Bytes;
using testing::made;
using testing::make_wav;
using testing::write_file;

// The tests append arguments straight to this prefix, so the trailing space has to stay.
const std::string kFfmpeg = "ffmpeg -y -loglevel error ";

// The check is an EXPECT because gtest's ASSERT macros need a function that returns void. A failed
// decode therefore records the error and the test goes on with an empty vector.
std::vector<float> decode_ok(const std::filesystem::path& p) {
  auto r = decode_to_16k_mono(p);
  EXPECT_TRUE(r.ok()) << p << ": " << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : std::vector<float>{};
}

// When a decode succeeds unexpectedly the caller gets a default AudioError, so its own checks on
// kind and detail still run and may add further failures.
AudioError decode_err(const std::filesystem::path& p) {
  auto r = decode_to_16k_mono(p);
  EXPECT_FALSE(r.ok()) << p;
  return r.ok() ? AudioError{} : r.error();
}

TEST(Routing, ExtensionChoosesTheRoad) {
  struct Case {
    const char* name;
    std::optional<std::string> ext;
    Road road;
  };
  // Letter case does not affect the road, yet the extension comes back spelled as in the name. M4A
  // takes the general road although it is an MP4 container, a name that is only a leading dot and
  // letters has no extension, and "z." has an empty one, which differs from none. With several
  // dots the last one decides.
  const Case cases[] = {
      {"a.mp4", "mp4", Road::Mp4},       {"a.MP4", "MP4", Road::Mp4},   {"b.Mov", "Mov", Road::Mp4},
      {"c.m4V", "m4V", Road::Mp4},       {"d.M4A", "M4A", Road::General}, {"e.ogg", "ogg", Road::Ogg},
      {"f.OPUS", "OPUS", Road::Ogg},     {"g.oga", "oga", Road::Ogg},   {".ogg", std::nullopt, Road::General},
      {"noext", std::nullopt, Road::General}, {"x.tar.ogg", "ogg", Road::Ogg}, {"y.mp4.wav", "wav", Road::General},
      {"z.", "", Road::General},
  };
  for (const auto& c : cases) {
    // The directory carries an extension of its own, so a search for the last dot across the whole
    // path would give "noext" a wrong answer.
    EXPECT_EQ(file_extension(std::filesystem::path("/tmp/dir.mp4") / c.name), c.ext) << c.name;
    EXPECT_EQ(road_for(c.name), c.road) << c.name;
  }
  // The bytes FF and FE cannot occur in UTF-8, so this name has a suffix that cannot be given back
  // as text and counts as having no extension.
  EXPECT_EQ(file_extension("a.\xff\xfe"), std::nullopt);
}

// The same bytes are written under each name, so a difference in the error text can come only from
// the road that the extension chose.
TEST(Routing, VideoWithoutSoundNamesTheRoad) {
  const auto video = made("video-only.mp4", kFfmpeg + "-f lavfi -i testsrc=size=64x64:rate=10 -t 1 -c:v mpeg4 {out}");
  const auto bytes = testing::read_file(video);
  for (const char* name : {"v1.MP4", "v2.Mov", "v3.m4V"}) {
    const auto e = decode_err(write_file(name, bytes));
    EXPECT_EQ(e.kind, AudioErrorKind::Unsupported) << name;
    EXPECT_EQ(e.detail, "mp4 sem trilha AAC") << name;
  }
  // On the general road pick_track sees only a video stream and returns -1. decode_general then
  // reads stream information, tries once more and gives up with this text.
  const auto e = decode_err(write_file("v4.M4A", bytes));
  EXPECT_EQ(e.kind, AudioErrorKind::Unsupported);
  EXPECT_EQ(e.detail, "nenhuma trilha de áudio decodificável");
}

TEST(GeneralRoad, WavAtSixteenKilohertzComesBackSampleForSample) {
  std::vector<std::int16_t> mono, stereo;
  for (int i = 0; i < 5000; ++i) {
    // The ramp starts at -32768 and wraps, which covers nearly the whole 16-bit range: i = 1771
    // gives 32759 and i = 1772 gives -32740.
    mono.push_back(static_cast<std::int16_t>((i * 37) % 65536 - 32768));
    stereo.push_back(static_cast<std::int16_t>(i * 5));
    stereo.push_back(static_cast<std::int16_t>(-i * 3 + 7));
  }
  const auto m = decode_ok(write_file("mono16.wav", make_wav(mono, 16000, 1)));
  ASSERT_EQ(m.size(), mono.size());
  // Exact equality is justified: at 16 kHz ResampleSink collects the samples without a resampler,
  // and a 16-bit integer divided by 32768 is exact in a float.
  for (std::size_t i = 0; i < m.size(); ++i) ASSERT_EQ(m[i], mono[i] / 32768.0f) << i;
  const auto s = decode_ok(write_file("stereo16.wav", make_wav(stereo, 16000, 2)));
  ASSERT_EQ(s.size(), stereo.size() / 2);
  // The stereo mean is exact as well, because the sum of two 16-bit values fits a float's mantissa
  // and halving loses nothing. For i = 1 the channels hold 5 and 4, giving 4.5 / 32768.
  for (std::size_t i = 0; i < s.size(); ++i)
    ASSERT_EQ(s[i], (stereo[2 * i] / 32768.0f + stereo[2 * i + 1] / 32768.0f) / 2.0f) << i;
}

// Appends the n lowest bytes of v, lowest first, whatever the byte order of the machine; 300 in
// two bytes becomes 2C 01. Higher bytes are dropped without notice, so n has to be wide enough for
// the value.
void put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A mono IEEE-float WAV (format 3) of 32- or 64-bit samples.
Bytes float_wav(const std::vector<double>& samples, unsigned bits, unsigned rate = 16000) {
  Bytes data;
  for (double v : samples) {
    // Holds the sample's bit pattern, not its numeric value. A 32-bit float goes through a 32-bit
    // integer first, so that its pattern lands in the low half, the part put_le writes when given
    // four bytes.
    std::uint64_t raw = 0;
    if (bits == 32) {
      const float f = static_cast<float>(v);
      std::uint32_t r32 = 0;
      std::memcpy(&r32, &f, 4);
      raw = r32;
    } else {
      std::memcpy(&raw, &v, 8);
    }
    put_le(data, raw, static_cast<int>(bits / 8));
  }
  Bytes b;
  put_text(b, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36. Four 32-bit samples add 16, so the file has 36 + 16 + 8 = 60 bytes.
  put_le(b, 36 + data.size(), 4);
  put_text(b, "WAVEfmt ");
  put_le(b, 16, 4);
  put_le(b, 3, 2);
  put_le(b, 1, 2);
  put_le(b, rate, 4);
  // With one channel a frame is bits / 8 bytes long, so this byte rate and the block size after it
  // need no channel factor. At 16000 Hz and 32 bits it is 64000.
  put_le(b, rate * bits / 8, 4);
  put_le(b, bits / 8, 2);
  put_le(b, bits, 2);
  put_text(b, "data");
  put_le(b, data.size(), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(GeneralRoad, FloatSamplesReachTheEngineWithinFullScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Sixty bytes holding 0, NaN, 0, 0: NaN is silence.
  const Bytes note = float_wav({0, nan, 0, 0}, 32);
  ASSERT_EQ(note.size(), 60u);
  // NaN is unequal even to itself, so this comparison can pass only if the NaN was really
  // replaced.
  EXPECT_EQ(decode_ok(write_file("nan.wav", note)), (std::vector<float>{0, 0, 0, 0}));
  // Infinities and magnitudes past full scale are full scale, in 32 bits
  // and in 64 (where 1e300 has no float at all).
  EXPECT_EQ(decode_ok(write_file("inf.wav", float_wav({inf, -inf, 2.5, -7}, 32))), (std::vector<float>{1, -1, 1, -1}));
  EXPECT_EQ(decode_ok(write_file("big64.wav", float_wav({0, 1e300, -1e300, nan, 0.5}, 64))),
            (std::vector<float>{0, 1, -1, 0, 0.5f}));

  // A voice within full scale comes back sample for sample.
  std::vector<double> voice = {1.0, -1.0, 0.0, -0.0};
  for (int i = 0; i < 4000; ++i) voice.push_back(0.999 * std::sin(i * 0.05) * std::cos(i * 0.0007));
  for (unsigned bits : {32u, 64u}) {
    const auto got = decode_ok(write_file("voice" + std::to_string(bits) + ".wav", float_wav(voice, bits)));
    ASSERT_EQ(got.size(), voice.size());
    // The 64-bit file holds doubles, so the expected value is the double rounded once to float;
    // the 32-bit file already stores that rounded value.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(voice[i])) << bits << " " << i;
  }
  // A full-scale square at 48 kHz, whose resampling rings past full scale,
  // reaches the engine within it.
  std::vector<double> square;
  // The sign flips after 60 samples, a period of 120 samples or 400 Hz at this rate.
  for (int i = 0; i < 48000; ++i) square.push_back((i / 60) % 2 ? 1.0 : -1.0);
  const auto rung = decode_ok(write_file("square48.wav", float_wav(square, 32, 48000)));
  // The resampler takes 46 full blocks, giving 15702 outputs, and a remainder of 896 samples,
  // giving llround(896 / 3) = 299, so 16001 in all. The bound also keeps max_element off an empty
  // range.
  ASSERT_GT(rung.size(), 15000u);
  // The peak has to be exactly 1: a larger value would mean the overshoot got through, a smaller
  // one that the signal was scaled down rather than limited.
  EXPECT_EQ(*std::max_element(rung.begin(), rung.end()), 1.0f);
  EXPECT_EQ(*std::min_element(rung.begin(), rung.end()), -1.0f);
}

TEST(GeneralRoad, AnInfoListLongerThanItsFileIsRefusedBeforeItCostsMemory) {
  if (!testsupport::kMemoryBoundAvailable) GTEST_SKIP() << "no memory bound under AddressSanitizer";
  // 64 bytes: a format chunk, then an INFO list that declares 2,100,000,000
  // bytes holding a comment that declares 2,000,000,000.
  Bytes wav;
  put_text(wav, "RIFF");
  // The outer size is truthful, 64 - 8 = 56, so the false claims are confined to the list and the
  // comment inside it.
  put_le(wav, 56, 4);
  put_text(wav, "WAVEfmt ");
  put_le(wav, 16, 4);
  for (std::uint64_t v : {1, 1}) put_le(wav, v, 2);
  put_le(wav, 16000, 4);
  put_le(wav, 32000, 4);
  for (std::uint64_t v : {2, 16}) put_le(wav, v, 2);
  put_text(wav, "LIST");
  put_le(wav, 2100000000, 4);
  put_text(wav, "INFOICMT");
  put_le(wav, 2000000000, 4);
  put_text(wav, "comment!");
  ASSERT_EQ(wav.size(), 64u);
  // The list header stands at offset 36, so 64 - 36 - 8 = 20 bytes follow it: INFO, the ICMT
  // header of 8 bytes and 8 bytes of text.
  const std::string refused = "a lista RIFF INFO declara 2100000000 bytes, além dos 20 que restam no arquivo";
  EXPECT_EQ(testing::refused_within_memory(std::size_t{64} << 20, write_file("list.wav", wav), refused), 0);

  // The same list deep in an AVI's header lists.
  Bytes avi;
  put_text(avi, "RIFF");
  put_le(avi, 4 + 12 + 12 + 20, 4);
  put_text(avi, "AVI LIST");
  put_le(avi, 4 + 12 + 20, 4);
  put_text(avi, "hdrlLIST");
  put_le(avi, 4 + 20, 4);
  put_text(avi, "strlLIST");
  put_le(avi, 2100000000, 4);
  put_text(avi, "INFOICMT");
  put_le(avi, 2000000000, 4);
  put_text(avi, "comment!");
  EXPECT_EQ(testing::refused_within_memory(std::size_t{64} << 20, write_file("list.avi", avi),
                                           "a lista RIFF INFO declara 2100000000 bytes"),
            0);

  // A true INFO list after the samples, its odd size without the pad byte
  // at the end of the file, is no reason to refuse.
  std::vector<std::int16_t> tone(1600);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i * 40);
  Bytes tagged = make_wav(tone, 16000, 1);
  put_text(tagged, "LIST");
  // The size 17 covers INFO, the tag header and five letters, and ends exactly at the end of the
  // file, which the check accepts. The walk then adds the pad byte, lands one past the end and
  // stops.
  put_le(tagged, 4 + 8 + 5, 4);
  put_text(tagged, "INFOICMT");
  put_le(tagged, 5, 4);
  put_text(tagged, "nota!");
  EXPECT_EQ(decode_ok(write_file("tagged.wav", tagged)).size(), tone.size());
}

TEST(GeneralRoad, OtherRatesAreResampledAsOneSignal) {
  std::vector<std::int16_t> samples;
  // The length is deliberately no multiple of 1024: 144517 samples are 141 blocks and 133 left
  // over, so the zero-padded last block in finish is compared too.
  for (int i = 0; i < 48000 * 3 + 517; ++i)
    samples.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0)));
  const auto path = write_file("tone48.wav", make_wav(samples, 48000, 1));
  auto file = FileSource::open(path);
  ASSERT_TRUE(file.ok());
  auto probed = decode_with_probe(*file, std::string("wav"));
  ASSERT_TRUE(probed.ok());
  EXPECT_EQ(probed->rate, 48000u);
  ASSERT_EQ(probed->samples.size(), samples.size());
  // The whole signal goes in with a single push here, while decoding pushes one decoded frame at a
  // time. The results can match exactly because push regroups its input into blocks of 1024
  // whatever the size of the pieces.
  auto whole = resample_to_16k(probed->samples, 48000);
  ASSERT_TRUE(whole.ok());
  // Decoding resamples block by block while it reads; the result is the same.
  EXPECT_EQ(decode_ok(path), *whole);

  // One sample at 48 kHz resamples to nothing: an empty success.
  auto one = decode_to_16k_mono(write_file("one.wav", make_wav({1000}, 48000, 1)));
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE(one->empty());
}

TEST(GeneralRoad, EveryAudioCodecIsDecoded) {
  // Opus, MP3 and AC-3 inside containers, including videos whose sound is
  // not AAC: each must give its sound, not "no audio".
  struct Case {
    const char* name;
    const char* args;
  };
  // The .mp4 and .mov names take the MP4 road first, so those whose sound is not AAC also check
  // that the general road picks up what the MP4 road declines.
  const Case cases[] = {
      {"opus.mkv", "-i {speech} -c:a libopus {out}"},
      {"opus.webm", "-i {speech} -c:a libopus {out}"},
      {"opus.m4a", "-i {speech} -c:a libopus -f mp4 {out}"},
      {"opus-video.mp4", "-f lavfi -i testsrc=size=64x64:rate=10 -i {speech} -shortest -c:v mpeg4 -c:a libopus {out}"},
      {"mp3-video.mp4", "-f lavfi -i testsrc=size=64x64:rate=10 -i {speech} -shortest -c:v mpeg4 -c:a libmp3lame {out}"},
      {"ac3-video.mov", "-f lavfi -i testsrc=size=64x64:rate=10 -i {speech} -shortest -c:v mpeg4 -c:a ac3 {out}"},
      {"speech.flac", "-i {speech} {out}"},
      {"speech.mp3", "-i {speech} -c:a libmp3lame {out}"},
      {"speech.aac", "-i {speech} -c:a aac {out}"},
      {"aac-video.mp4", "-f lavfi -i testsrc=size=64x64:rate=10 -i {speech} -shortest -c:v mpeg4 -c:a aac {out}"},
      {"aac-faststart.mov", "-i {speech} -c:a aac -movflags +faststart {out}"},
  };
  const auto speech = decode_ok(made("speech16.wav", "sox {speech} -r 16000 {out}"));
  ASSERT_GT(speech.size(), 16000u);
  for (const auto& c : cases) {
    const auto s = decode_ok(made(c.name, kFfmpeg + c.args));
    // Within a tenth of a second of the speech's length (codec delays,
    // video shortest cut).
    EXPECT_NEAR(static_cast<double>(s.size()), static_cast<double>(speech.size()), 1600.0) << c.name;
    // The right length alone could be silence; the peak shows that there is sound in it.
    EXPECT_GT(std::abs(*std::max_element(s.begin(), s.end())), 0.05f) << c.name;
  }
}

TEST(GeneralRoad, CorruptMp3FrameIsPassedOver) {
  const auto mp3 = made("speech-cbr.mp3", kFfmpeg + "-i {speech} -c:a libmp3lame -b:a 64k {out}");
  const auto intact = decode_ok(mp3);
  // At 64 kbit/s a second takes 8000 bytes, so the 600 bytes overwritten below are about 75 ms of
  // sound.
  Bytes bytes = testing::read_file(mp3);
  // Damage a run of frames in the middle: headers and main data.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 600; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  const auto damaged = decode_ok(write_file("damaged.mp3", bytes));
  // Decoding that stopped at the damage would return about half of the speech. The lower bound
  // demands that it resumed after it, and the upper one leaves room for 2000 extra samples, 0.125
  // s.
  EXPECT_GT(damaged.size(), intact.size() * 8 / 10);
  EXPECT_LE(damaged.size(), intact.size() + 2000);
}

TEST(GeneralRoad, NothingDecodable) {
  // The extension matters as much as the noise: unparsed_kind answers Unsupported for a name that
  // no FFmpeg format claims, and Decode when one does.
  Bytes noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  auto e = decode_err(write_file("noise.xyz", noise));
  EXPECT_EQ(e.kind, AudioErrorKind::Unsupported);
  EXPECT_FALSE(e.detail.empty());

  // A Matroska track whose sampling frequency is zero declares no rate.
  const auto mkv = made("pcm8k.mkv", kFfmpeg + "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 1 -c:a pcm_s16le {out}");
  Bytes bytes = testing::read_file(mkv);
  const std::uint8_t pattern[] = {0xB5, 0x88, 0x40, 0xBF, 0x40, 0, 0, 0, 0, 0};  // SamplingFrequency 8000.0
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
  ASSERT_NE(at, bytes.end());
  // Clears just the eight bytes of the floating-point value. The element's identifier and length
  // byte stay, so the file still parses and the rate reads as zero.
  std::fill(at + 2, at + 10, 0);
  e = decode_err(write_file("norate.mkv", bytes));
  EXPECT_EQ(e.kind, AudioErrorKind::Unsupported);
  EXPECT_EQ(e.detail, "taxa de amostragem ausente");
}

TEST(GeneralRoad, LengthsClaimedByHeadersAreNotTrusted) {
  // An MP3 whose Info frame claims 0xFFFFFFF0 frames and a FLAC whose
  // STREAMINFO claims 2^36 - 1 samples: half a second of sound each.
  Bytes mp3 = testing::read_file(
      made("sine.mp3", kFfmpeg + "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 0.5 -c:a libmp3lame {out}"));
  const std::uint8_t info[] = {'I', 'n', 'f', 'o'};
  const auto tag = std::search(mp3.begin(), mp3.end(), std::begin(info), std::end(info));
  ASSERT_NE(tag, mp3.end());
  ASSERT_TRUE(tag[7] & 1);  // the frame count is present
  // The end of the fill is exclusive, so three bytes become FF and the next line sets the fourth,
  // the lowest of this big-endian count.
  std::fill(tag + 8, tag + 11, 0xFF);
  tag[11] = 0xF0;
  Bytes flac = testing::read_file(
      made("sine.flac", kFfmpeg + "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 0.5 {out}"));
  ASSERT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
  // The upper half of this byte belongs to the sample size, hence the OR in place of an
  // assignment.
  flac[21] |= 0x0F;  // STREAMINFO: the total's upper 4 bits ...
  std::fill(flac.begin() + 22, flac.begin() + 26, 0xFF);  // ... and its lower 32
  for (const auto& [name, bytes] : {std::pair{"frames.mp3", mp3}, std::pair{"total.flac", flac}}) {
    const auto path = write_file(name, bytes);
    // What is held follows what was decoded, not the claim.
    const auto s = decode_ok(path);
    EXPECT_NEAR(static_cast<double>(s.size()), 8000.0, 1600.0) << name;
    // The sinks reserve from the expected length but cap it at kMaxReservedSamples. Without the
    // cap a header's claim alone would set the size of the allocation.
    EXPECT_LT(s.capacity(), 1u << 24) << name;
    auto file = FileSource::open(path);
    ASSERT_TRUE(file.ok());
    auto probed = decode_with_probe(*file, std::nullopt);
    ASSERT_TRUE(probed.ok()) << name << ": " << probed.error().message();
    // CollectSink keeps the source rate, so half a second is 22050 / 2 = 11025 samples, with a
    // tenth of a second of tolerance.
    EXPECT_NEAR(static_cast<double>(probed->samples.size()), 11025.0, 2205.0) << name;
    EXPECT_LT(probed->samples.capacity(), 1u << 24) << name;
  }
}

TEST(GeneralRoad, SourceRatesBelowOneKilohertzAreRefused) {
  // 1 Hz would make 16,000 output samples of each input sample.
  const std::vector<std::int16_t> samples(2000, 1000);
  for (unsigned rate : {1u, 8u, 999u}) {
    const auto e = decode_err(write_file("slow.wav", make_wav(samples, rate, 1)));
    EXPECT_EQ(e.kind, AudioErrorKind::Unsupported) << rate;
    EXPECT_EQ(e.detail, "taxa de amostragem de " + std::to_string(rate) + " Hz abaixo do mínimo de 1000 Hz") << rate;
  }
  // The lowest accepted rate: each input sample yields 16 outputs, and 2000 * 16 = 32000.
  EXPECT_EQ(decode_ok(write_file("slowest.wav", make_wav(samples, 1000, 1))).size(), 32000u);
  auto r = resample_to_16k(std::vector<float>(10, 0.0f), 999);
  ASSERT_FALSE(r.ok());
  // Called directly, the refusal comes from Resampler16k::create. For a file, decode_general tests
  // the rate before it starts the sink, which is why the kind above is Unsupported.
  EXPECT_EQ(r.error().kind, AudioErrorKind::Resample);
}

// A source whose reads fail once a given offset is reached.
class FailingSource final : public ByteSource {
 public:
  FailingSource(const Bytes& bytes, std::uint64_t fail_at) : inner_(bytes), fail_at_(fail_at) {}
  Result<std::size_t, std::string> read(std::uint8_t* dst, std::size_t n) override {
    if (inner_.position() >= fail_at_) return fail(std::string("Input/output error"));
    // The read is cut short at the limit, so the bytes before it are delivered and the next read
    // fails. The check above keeps the subtraction from wrapping below zero.
    return inner_.read(dst, std::min<std::uint64_t>(n, fail_at_ - inner_.position()));
  }
  Result<void, std::string> seek(std::uint64_t pos) override { return inner_.seek(pos); }
  std::uint64_t position() const override { return inner_.position(); }
  // The full size is reported, so nothing hints at the failure until a read reaches it.
  std::uint64_t size() const override { return inner_.size(); }

 private:
  MemorySource inner_;
  std::uint64_t fail_at_;
};

TEST(GeneralRoad, ReadErrorMidFileIsADecodeFailureNotAnEnd) {
  std::vector<std::int16_t> samples(44100 * 2, 1200);
  const Bytes wav = make_wav(samples, 44100, 1);
  FailingSource failing(wav, wav.size() / 2);
  auto r = decode_with_probe_16k(failing, std::string("wav"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AudioErrorKind::Decode);
  // FFmpeg sees only an I/O error code from read_cb. The text survives because the callback stores
  // it in the AvioSource, which decode_general consults before it treats a failed read as the end.
  EXPECT_EQ(r.error().detail, "Input/output error");
  // The same bytes really ending there decode as far as they go.
  const Bytes cut(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(wav.size() / 2));
  MemorySource truncated(cut);
  auto ok = decode_with_probe(truncated, std::string("wav"));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_NEAR(static_cast<double>(ok->samples.size()), samples.size() / 2.0, 50.0);
}

TEST(Mp4Road, BrokenAndTruncatedFilesAreDecodeErrors) {
  const auto mp4 = made("aac-faststart.mp4", kFfmpeg + "-i {speech} -c:a aac -movflags +faststart {out}");
  const Bytes bytes = testing::read_file(mp4);
  Bytes garbage(4000, 0x21);
  Bytes bad_box = bytes;
  // The first four bytes are the box size, highest byte first. Two is less than the 8 bytes of the
  // box's own header, so no reader can step over it.
  bad_box[3] = 0x02;  // ftyp claims 2 bytes
  bad_box[2] = 0x00;
  // With faststart the index precedes the sound, so a cut at 60 percent leaves a readable sample
  // table that points past the end of the data.
  const Bytes truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10));
  for (const auto& [name, data] : {std::pair{"garbage.mp4", garbage}, std::pair{"badbox.mov", bad_box},
                                   std::pair{"truncated.mp4", truncated}}) {
    const auto e = decode_err(write_file(name, data));
    EXPECT_EQ(e.kind, AudioErrorKind::Decode) << name << ": " << e.message();
  }
  const auto e = decode_err("/nonexistent/dir/file.mp4");
  EXPECT_EQ(e.kind, AudioErrorKind::Io);
  EXPECT_EQ(e.detail, std::error_code(ENOENT, std::system_category()).message());
}

TEST(Mp4Road, RefusalsFallThroughAndUnreadableFilesAreDecodeErrors) {
  // A channel layout given in a program config element: the general road
  // decodes what the ADTS rewrap cannot carry.
  const auto speech = decode_ok(made("speech16.wav", "sox {speech} -r 16000 {out}"));
  const auto pce = decode_ok(made("aac-pce.mp4", kFfmpeg + "-i {speech} -c:a aac -aac_pce 1 {out}"));
  EXPECT_NEAR(static_cast<double>(pce.size()), static_cast<double>(speech.size()), 1600.0);

  // Damaged AAC data behind an intact sample table.
  Bytes damaged = testing::read_file(made("aac-faststart.mp4", kFfmpeg + "-i {speech} -c:a aac -movflags +faststart {out}"));
  const std::uint8_t mdat[] = {'m', 'd', 'a', 't'};
  const auto at = std::search(damaged.begin(), damaged.end(), std::begin(mdat), std::end(mdat));
  ASSERT_NE(at, damaged.end());
  // Starts after the four letters, leaving the box header whole. The overwrite may run to the end
  // of the file only because faststart placed the index before mdat.
  for (auto i = at + 4; i != damaged.end(); ++i) *i = static_cast<std::uint8_t>((i - at) * 7919 >> 5);
  EXPECT_EQ(decode_err(write_file("damaged-aac.mp4", damaged)).kind, AudioErrorKind::Decode);

  // Empty or cut containers are Decode whatever their name says.
  const Bytes mkv = testing::read_file(made("opus.mkv", kFfmpeg + "-i {speech} -c:a libopus {out}"));
  const Bytes gp = testing::read_file(made("speech.3gp", kFfmpeg + "-i {speech} -c:a aac {out}"));
  // The wav case depends on the second lookup in unparsed_kind, through the muxers. The empty file
  // also passes check_riff_lists, which skips the walk when it cannot read 12 bytes.
  for (const std::string ext : {"mkv", "3gp", "mp4", "webm", "mp3", "wav"}) {
    const auto e = decode_err(write_file("empty." + ext, {}));
    EXPECT_EQ(e.kind, AudioErrorKind::Decode) << ext << ": " << e.message();
  }
  for (const auto& [name, bytes] : {std::pair{"cut.mkv", mkv}, std::pair{"cut.3gp", gp}}) {
    const Bytes head(bytes.begin(), bytes.begin() + 40);
    const auto e = decode_err(write_file(name, head));
    EXPECT_EQ(e.kind, AudioErrorKind::Decode) << name << ": " << e.message();
  }
}

// The frame length counts the 7 header bytes and is spread over three of them. For 378, byte 3
// takes 378 >> 11 = 0, byte 4 takes 378 >> 3 = 0x2F and byte 5 has the last three bits, 2, at its
// top: 0x5F.
TEST(Mp4Road, AdtsHeaderAndDecoderConfiguration) {
  // LC, 44100 Hz (index 4), stereo, 371-byte access unit: frame length 378.
  EXPECT_EQ(adts_header({2, 4, 2}, 371), (std::array<std::uint8_t, 7>{0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}));
  // HE-AAC (object type 5) is written as LC; 7 channels spill a bit into byte 2.
  EXPECT_EQ(adts_header({5, 3, 7}, 8000), (std::array<std::uint8_t, 7>{0xFF, 0xF1, 0x4D, 0xC3, 0xE8, 0xFF, 0xFC}));
  // Object type 1 is stored as 0, index 11 shifted by two is 0x2C, and one channel leaves the low
  // bit clear.
  EXPECT_EQ(adts_header({1, 11, 1}, 0)[2], 0x2C);

  struct Case {
    Bytes asc;
    std::optional<std::array<unsigned, 3>> config;
  };
  // The fields are packed without regard to bytes: 12 10 splits into 00010, 0100 and 0010, which
  // is 2, 4, 2. Five set bits announce an escaped type, read as 32 plus the next six bits, so F8
  // 04 20 gives 32, 2, 1.
  const Case cases[] = {
      {{0x12, 0x10}, std::array<unsigned, 3>{2, 4, 2}},
      {{0x2B, 0x8A, 0x08, 0x00}, std::array<unsigned, 3>{5, 7, 1}},
      {{0xF8, 0x04, 0x20}, std::array<unsigned, 3>{32, 2, 1}},  // escaped object type
      {{0x17, 0x90}, std::nullopt},                             // frequency index 15
      {{0x12, 0x00}, std::nullopt},                             // channel configuration 0
      {{0x00, 0x10}, std::nullopt},                             // object type 0
      {{0x12}, std::nullopt},                                   // truncated
  };
  for (const auto& c : cases) {
    auto r = parse_audio_specific_config(c.asc);
    // The cast makes gtest print the first byte as a number and not as a character.
    ASSERT_EQ(r.ok(), c.config.has_value()) << int(c.asc[0]);
    if (r.ok()) {
      EXPECT_EQ((std::array<unsigned, 3>{r->object_type, r->frequency_index, r->channel_config}), *c.config);
    }
  }
}

TEST(AudioErrorText, KindsHaveTheirMessages) {
  EXPECT_EQ((AudioError{AudioErrorKind::Io, "x"}).message(), "falha de E/S ao ler o áudio: x");
  EXPECT_EQ((AudioError{AudioErrorKind::Unsupported, "x"}).message(), "formato de áudio não suportado: x");
  EXPECT_EQ((AudioError{AudioErrorKind::Decode, "x"}).message(), "falha ao decodificar o áudio: x");
  EXPECT_EQ((AudioError{AudioErrorKind::Resample, "x"}).message(), "falha ao reamostrar o áudio: x");
  // Unlike the other kinds, Empty adds no colon and no detail.
  EXPECT_EQ((AudioError{AudioErrorKind::Empty, ""}).message(), "o arquivo de áudio não contém amostras");
}

}  // namespace
}  // namespace lav::audio
