/*
 * Supplies the audio tests' inputs in two ways: shell commands whose output is cached by name in
 * one shared temporary folder, and WAV or Ogg/Opus bytes assembled in memory. For Ogg, a
 * little-endian writer fills the header packets, a page builder frames and checksums packets, and
 * a stream is a run of pages opening with the identification and tag packets. Assembled bytes
 * reach the decoder once write_file has put them in that folder. The memory-bound check decodes a
 * small note first, then the file in question under the limit.
 */
#include "fixtures.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "audio/steps.hpp"
#include "testsupport/memory_bound.hpp"
#include "testsupport/testsupport.hpp"

namespace lav::audio::testing {

namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, as an empty match never runs out.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Lowest byte first, so 48000 in 4 bytes becomes 80 BB 00 00. `n` may be at most 8, the width of
// `v`.
void put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One page completing the packets (at most 255 lacing values in all).
Bytes ogg_page_of(std::uint32_t serial, std::uint32_t seq, std::uint8_t flags, std::uint64_t granule,
                  const std::vector<Bytes>& packets) {
  Bytes p = {'O', 'g', 'g', 'S', 0, flags};
  put_le(p, granule, 8);
  put_le(p, serial, 4);
  put_le(p, seq, 4);
  // The checksum field is zero while the checksum is computed. It starts at byte 22, after 4 + 1 +
  // 1 + 8 + 4 + 4 bytes, which is where the result is written below.
  put_le(p, 0, 4);
  Bytes lacing;
  for (const Bytes& packet : packets) {
    // A packet ends at its first lacing value below 255, so a 600-byte packet gives 255, 255, 90
    // and a 255-byte one gives 255, 0. Without that final value the next packet would be read as
    // its continuation.
    lacing.insert(lacing.end(), packet.size() / 255, 255);
    lacing.push_back(static_cast<std::uint8_t>(packet.size() % 255));
  }
  p.push_back(static_cast<std::uint8_t>(lacing.size()));
  p.insert(p.end(), lacing.begin(), lacing.end());
  for (const Bytes& packet : packets) p.insert(p.end(), packet.begin(), packet.end());
  const std::uint32_t crc = ogg_crc(p);
  for (int i = 0; i < 4; ++i) p[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return p;
}

Bytes ogg_page(std::uint32_t serial, std::uint32_t seq, std::uint8_t flags, std::uint64_t granule,
               const Bytes& packet) {
  return ogg_page_of(serial, seq, flags, granule, {packet});
}

Bytes opus_head(unsigned channels, unsigned pre_skip, std::size_t size = 19) {
  Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels)};
  put_le(head, pre_skip, 2);
  put_le(head, 48000, 4);
  put_le(head, 0, 2);
  head.push_back(0);
  // The fields above fill 19 bytes; another `size` cuts the header short or pads it with zeros.
  head.resize(size);
  return head;
}

Bytes opus_tags() {
  Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  put_le(tags, 4, 4);
  for (char c : std::string("test")) tags.push_back(static_cast<std::uint8_t>(c));
  put_le(tags, 0, 4);
  return tags;
}

}  // namespace

const std::filesystem::path& fixture_dir() {
  static testsupport::TempDir dir{"lavrato_audio"};
  return dir.path();
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::filesystem::path made(const std::string& name, const std::string& command) {
  const auto out = fixture_dir() / name;
  // The name alone is the key: a second call with the same name returns the first file, even if
  // its command differs.
  if (std::filesystem::exists(out)) return out;
  std::string cmd = command;
  if (cmd.find("{speech}") != std::string::npos) {
    const auto speech = fixture_dir() / "speech.wav";
    if (!std::filesystem::exists(speech))
      run("espeak-ng -v pt-br -s 150 -w '" + speech.string() +
          "' 'O cartório lavra a ata notarial da conversa, com todos os áudios transcritos.'");
    replace_all(cmd, "{speech}", "'" + speech.string() + "'");
  }
  replace_all(cmd, "{out}", "'" + out.string() + "'");
  if (!run(cmd)) throw std::runtime_error("fixture command failed: " + cmd);
  return out;
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path write_file(const std::string& name, const Bytes& bytes) {
  const auto p = fixture_dir() / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

Bytes make_wav(const std::vector<std::int16_t>& samples, unsigned rate, unsigned channels) {
  Bytes b = {'R', 'I', 'F', 'F'};
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the data
  // header make 36. For 1600 mono samples it is 3236, in a file of 3244 bytes.
  put_le(b, 36 + data, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, 16, 4);
  put_le(b, 1, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, rate * channels * 2, 4);
  put_le(b, channels * 2, 2);
  put_le(b, 16, 2);
  for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
  put_le(b, data, 4);
  for (auto s : samples) put_le(b, static_cast<std::uint16_t>(s), 2);
  return b;
}

std::vector<Bytes> opus_pages(const OpusOptions& o) {
  std::vector<Bytes> pages;
  std::uint32_t seq = 0;
  pages.push_back(ogg_page(o.serial, seq++, 0x02, 0,
                           opus_head(o.header_channels ? o.header_channels : o.channels, o.pre_skip, o.head_size)));
  pages.push_back(ogg_page(o.serial, seq++, 0, 0, opus_tags()));

  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, static_cast<int>(o.channels), OPUS_APPLICATION_VOIP, &err);
  if (enc == nullptr || err != OPUS_OK) throw std::runtime_error("opus_encoder_create failed");
  constexpr int kFrame = 320;  // 20 ms at 16 kHz
  std::vector<float> pcm(static_cast<std::size_t>(kFrame) * o.channels);
  std::uint64_t granule = 0;
  for (int k = 0; k < o.packets; ++k) {
    for (int i = 0; i < kFrame; ++i)
      for (unsigned c = 0; c < o.channels; ++c)
        pcm[static_cast<std::size_t>(i) * o.channels + c] = static_cast<float>(
            0.3 * std::sin(2 * std::numbers::pi * o.frequency * (c + 1) * (k * kFrame + i) / 16000.0));
    Bytes packet(1500);
    const int n = opus_encode_float(enc, pcm.data(), kFrame, packet.data(), static_cast<opus_int32>(packet.size()));
    if (n < 0) throw std::runtime_error("opus_encode_float failed");
    packet.resize(static_cast<std::size_t>(n));
    // Replaced after encoding and before paging, so the page still has a valid checksum and the
    // other packets stay as they were.
    if (k == o.corrupt_packet) packet = {0x03, 0x00};  // code 3 with no frame: invalid
    // Granules count at 48 kHz whatever the encoder's rate: 320 samples at 16 kHz are 960, and 25
    // packets end at 24000.
    granule += 960;
    pages.push_back(ogg_page(o.serial, seq++, k + 1 == o.packets ? 0x04 : 0, granule, packet));
  }
  opus_encoder_destroy(enc);
  return pages;
}

Bytes concealed_opus_note(int packets, std::uint64_t granule_per_packet, unsigned channels) {
  // Code 3, CBR, six frames of SILK 20 ms in a packet of two bytes: no
  // frame has a byte of its own, so each is concealed.
  const Bytes packet = {(1 << 3) | 3, 6};
  // `channels` changes only this header; the packets are the same mono ones either way.
  Bytes out = ogg_page(1, 0, 0x02, 0, opus_head(channels, 312));
  const Bytes tags = ogg_page(1, 1, 0, 0, opus_tags());
  out.insert(out.end(), tags.begin(), tags.end());
  std::uint32_t seq = 2;
  std::uint64_t granule = 0;
  for (int done = 0; done < packets;) {
    // A two-byte packet takes one lacing value, so 255 fill a page. 600 packets make pages of 255,
    // 255 and 90, the last one flagged as the end.
    const int n = std::min(255, packets - done);
    done += n;
    granule += static_cast<std::uint64_t>(n) * granule_per_packet;
    const Bytes page = ogg_page_of(1, seq++, done == packets ? 0x04 : 0, granule,
                                   std::vector<Bytes>(static_cast<std::size_t>(n), packet));
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

int refused_within_memory(std::size_t bytes, const std::filesystem::path& file, const std::string& detail) {
  // The decoding libraries are loaded on first use; loading them is not
  // what the bound measures, so they are loaded here, outside it.
  static const bool loaded = [] {
    // Opus under a name without its extension takes the general road.
    return decode_to_16k_mono(write_file("warm-up.bin", join(opus_pages(OpusOptions{})))).ok();
  }();
  // 3 means the warm-up note itself did not decode, so the file was never tried.
  if (!loaded) return 3;
  return testsupport::run_within_memory(bytes, [&] {
    auto r = decode_to_16k_mono(file);
    if (r.ok()) return 1;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (r.error().kind != AudioErrorKind::Decode || r.error().detail.rfind(detail, 0) != 0) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 2;
    }
    return 0;
  });
}

}  // namespace lav::audio::testing
