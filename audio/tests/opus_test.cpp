// The Ogg/Opus road and the Ogg packet reader.
#include <gtest/gtest.h>

#include "audio/steps.hpp"
#include "fixtures.hpp"
#include "testsupport/memory_bound.hpp"

namespace lav::audio {
namespace {

using testing::Bytes;
using testing::join;
using testing::opus_pages;
using testing::OpusOptions;
using testing::write_file;

// The name matters as much as the bytes, since its extension has a part in which decoder road is
// taken.
Result<std::vector<float>, AudioError> decode_bytes(const std::string& name, const Bytes& bytes) {
  return decode_to_16k_mono(write_file(name, bytes));
}

std::vector<float> decode_ok(const std::string& name, const Bytes& bytes) {
  auto r = decode_bytes(name, bytes);
  // ASSERT_ macros need a function returning void, so a failure is only recorded here and an empty
  // vector goes back to the caller.
  EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : std::vector<float>{};
}

// Pre-skip counts samples at 48 kHz while the output is at 16 kHz, so the drop is a whole-number
// division by 3: 312 drops 104 samples, 2 drops none and 3 drops one.
TEST(OpusRoad, PreSkipDropsAThirdOfItsValue) {
  OpusOptions o;
  o.pre_skip = 0;
  const auto full = decode_ok("ps0.opus", join(opus_pages(o)));
  ASSERT_EQ(full.size(), 25u * 320u);  // no resampling, no trimming at the end
  for (unsigned pre_skip : {312u, 2u, 3u}) {
    o.pre_skip = pre_skip;
    const auto cut = decode_ok("ps.opus", join(opus_pages(o)));
    ASSERT_EQ(cut.size(), full.size() - pre_skip / 3) << pre_skip;
    // The sizes were asserted equal first, which keeps this comparison inside both vectors. It
    // shows that the samples go from the front and the rest stays bit for bit the same.
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin() + pre_skip / 3)) << pre_skip;
  }
  // 3 packets = 960 samples, pre-skip 3840 / 3 = 1280: nothing left.
  o.pre_skip = 3840;
  o.packets = 3;
  auto r = decode_bytes("empty.opus", join(opus_pages(o)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AudioErrorKind::Empty);
  EXPECT_EQ(r.error().message(), "o arquivo de áudio não contém amostras");
}

TEST(OpusRoad, StereoIsAveragedAndMoreChannelsAreRefused) {
  OpusOptions o;
  o.channels = 2;
  o.pre_skip = 0;
  // The same count as for mono: two interleaved channels become one, not 16000 values.
  EXPECT_EQ(decode_ok("stereo.oga", join(opus_pages(o))).size(), 25u * 320u);

  o.channels = 1;
  // Only the header byte says 6; the packets themselves are mono, so the refusal has to come from
  // the header.
  o.header_channels = 6;
  auto r = decode_bytes("six.ogg", join(opus_pages(o)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AudioErrorKind::Unsupported);
  EXPECT_EQ(r.error().detail, "número de canais Opus não suportado: 6");
}

TEST(OpusRoad, IdentificationHeaderNeedsNineteenBytes) {
  // The two-byte fields are little-endian: 34 12 reads as 0x1234. The array is exactly 19 bytes
  // long, so removing one byte below tests the limit itself.
  Bytes packet = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x34, 0x12, 0x80, 0xBB, 0, 0, 0, 0, 0};
  auto parsed = parse_opus_head(packet);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->channels, 2u);
  EXPECT_EQ(parsed->pre_skip, 0x1234u);
  packet.pop_back();
  EXPECT_FALSE(parse_opus_head(packet).has_value());
  // Long enough again, but with the tag header's signature, so length alone must not be accepted.
  packet = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(parse_opus_head(packet).has_value());
}

TEST(OpusRoad, OneBadPacketFailsTheWholeFile) {
  OpusOptions o;
  o.corrupt_packet = 10;
  auto r = decode_bytes("bad.opus", join(opus_pages(o)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AudioErrorKind::Decode);
  // rfind with position 0 matches only at the start of the text, leaving the code number after the
  // bracket open.
  EXPECT_EQ(r.error().detail.rfind("falha ao decodificar quadro Opus (código ", 0), 0u) << r.error().detail;
}

TEST(OpusRoad, BrokenPagesAreDecodeErrors) {
  const Bytes good = join(opus_pages(OpusOptions{}));
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Each variant spoils one thing in an otherwise good stream: a flipped bit against the page
  // checksum, five bytes missing from the last page, a jump in the page sequence, or foreign bytes
  // between pages.
  Bytes crc = good;
  crc[crc.size() / 2] ^= 0x40;
  Bytes truncated(good.begin(), good.end() - 5);
  auto pages = opus_pages(OpusOptions{});
  // Pages 0 and 1 are headers, so this removes the seventh audio packet. The remaining pages are
  // intact; only their sequence numbers jump from 7 to 9.
  pages.erase(pages.begin() + 8);  // a page missing in the middle
  Bytes junk = good;
  const Bytes garbage(40, 0x55);
  // The offset is the length of both header pages, so the garbage sits right before the first
  // audio page, on a page border.
  junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(pages[0].size() + pages[1].size()), garbage.begin(),
              garbage.end());
  const Case cases[] = {{"checksum", crc}, {"truncated", truncated}, {"gap", join(pages)}, {"junk", junk}};
  for (const auto& c : cases) {
    auto r = decode_bytes("broken.opus", c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, AudioErrorKind::Decode) << c.what << ": " << r.error().detail;
  }
}

TEST(OpusRoad, FollowsTheFirstLogicalStreamAndTheLinksChainedAfterIt) {
  OpusOptions a;
  const auto a_pages = opus_pages(a);
  const auto alone = decode_ok("a.opus", join(a_pages));
  OpusOptions b;
  b.serial = 0x9999;
  b.channels = 2;
  b.frequency = 1200;
  b.packets = 30;
  const auto b_pages = opus_pages(b);

  // Multiplexed: pages of both streams interleaved.
  std::vector<Bytes> mux;
  for (std::size_t i = 0; i < std::max(a_pages.size(), b_pages.size()); ++i) {
    if (i < a_pages.size()) mux.push_back(a_pages[i]);
    if (i < b_pages.size()) mux.push_back(b_pages[i]);
  }
  EXPECT_EQ(decode_ok("mux.opus", join(mux)), alone);
  // Chained: each link after the previous one's end, decoded in order with
  // its own channels and pre-skip; a link may itself be multiplexed.
  const auto b_alone = decode_ok("b.opus", join(b_pages));
  OpusOptions c;
  c.serial = 0x5555;
  c.frequency = 700;
  const auto c_pages = opus_pages(c);
  auto chained = a_pages;
  chained.insert(chained.end(), b_pages.begin(), b_pages.end());
  chained.insert(chained.end(), a_pages.begin(), a_pages.end());  // a serial may come back
  auto expected = alone;
  expected.insert(expected.end(), b_alone.begin(), b_alone.end());
  expected.insert(expected.end(), alone.begin(), alone.end());
  EXPECT_EQ(decode_ok("chain.opus", join(chained)), expected);
  for (std::size_t i = 0; i < std::max(b_pages.size(), c_pages.size()); ++i) {
    if (i < b_pages.size()) mux.push_back(b_pages[i]);
    if (i < c_pages.size()) mux.push_back(c_pages[i]);
  }
  expected.resize(alone.size() + b_alone.size());
  EXPECT_EQ(decode_ok("mux-chain.opus", join(mux)), expected);
}

TEST(OpusRoad, NonOpusOggAndOpusElsewhereTakeTheGeneralRoad) {
  // Opus without an Ogg extension (or named only ".ogg") reaches the general
  // road, which decodes it at 48 kHz and resamples.
  const Bytes opus = join(opus_pages(OpusOptions{}));
  // std::filesystem treats a name that is only ".ogg" as a stem without extension, so both names
  // count as having no Ogg extension.
  for (const char* name : {"voice.bin", ".ogg"}) {
    const auto s = decode_ok(name, opus);
    EXPECT_GT(s.size(), 6000u) << name;
    // The Opus road would give 8000 - 312 / 3 = 7896 samples; any other count shows that another
    // road was used.
    EXPECT_NE(s.size(), 25u * 320u - 104u) << name;  // not the Opus road's count
  }
  // A file that is not Ogg at all but carries an Ogg extension.
  const auto wav = testing::make_wav(std::vector<std::int16_t>(1600, 1000), 16000, 1);
  // Already 16 kHz mono, so one sample comes out for each that went in.
  EXPECT_EQ(decode_ok("not-ogg.ogg", wav).size(), 1600u);
  // Vorbis in Ogg.
  const auto vorbis = testing::made("vorbis.ogg", "ffmpeg -y -loglevel error -i {speech} -c:a libvorbis {out}");
  auto r = decode_to_16k_mono(vorbis);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // More than one second of output, a loose bound because the exact length depends on the
  // recording and the encoder.
  EXPECT_GT(r->size(), 16000u);
}

void expect_refused_within(std::size_t bytes, const std::filesystem::path& file, const std::string& detail) {
  EXPECT_EQ(testing::refused_within_memory(bytes, file, detail), 0)
      << file << " (1: decoded, 2: another error, -1: died)";
}

TEST(OpusRoad, ANoteDecodesNoFurtherThanItsPagesState) {
  if (!lav::testsupport::kMemoryBoundAvailable) GTEST_SKIP() << "no memory bound under AddressSanitizer";
  // 40,487 bytes of packets that conceal 120 ms each (26 minutes), whose
  // pages state 20 ms for each, as an ordinary note's would: refused as
  // soon as the first page is decoded, on either road, mono or stereo.
  const Bytes note = testing::concealed_opus_note(13005, 960);
  ASSERT_EQ(note.size(), 40487u);
  const std::string beyond = "a trilha Opus decodifica além da duração que o arquivo declara";
  constexpr std::size_t kBound = std::size_t{96} << 20;
  expect_refused_within(kBound, write_file("concealed.opus", note), beyond);
  expect_refused_within(kBound, write_file("concealed.bin", note), beyond);
  expect_refused_within(kBound, write_file("concealed2.opus", testing::concealed_opus_note(13005, 960, 2)), beyond);

  // Pages that state what the packets hold: decoded whole, every sample.
  const auto stated = decode_ok("stated.opus", testing::concealed_opus_note(600, 5760));
  EXPECT_EQ(stated.size(), 600u * 1920u - 104u);
}

TEST(OpusRoad, RealNotesOfAnyFrameLengthDecodeWhole) {
  // A minute from the encoder, whose last page trims the end, in the
  // frame lengths a recorder may choose.
  for (const char* frame : {"20", "60", "120"}) {
    const auto note = testing::made(std::string("long-") + frame + ".opus",
                                    "ffmpeg -y -loglevel error -f lavfi -i 'sine=frequency=300:duration=60' "
                                    "-ar 16000 -c:a libopus -b:a 12k -frame_duration " + std::string(frame) + " {out}");
    auto r = decode_to_16k_mono(note);
    ASSERT_TRUE(r.ok()) << frame << ": " << r.error().message();
    EXPECT_NEAR(static_cast<double>(r->size()), 60.0 * 16000, 2.0 * 1920) << frame;
  }
}

}  // namespace
}  // namespace lav::audio
