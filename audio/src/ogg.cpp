// Ogg pages and packets, and the Ogg/Opus road.
#include <opus/opus.h>

#include <cstring>
#include <optional>
#include <string>

#include "audio/steps.hpp"

namespace lav::audio {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
// The fixed part of a page header. The segment table of up to 255 bytes follows it.
constexpr std::size_t kPageHeader = 27;

// Entry i is the checksum of the single byte i, computed most significant bit first. For i = 1
// seven shifts bring the bit to the top and the eighth drops it and applies the polynomial, so
// entry 1 is 0x04C11DB7. The table is built on the first call and shared afterwards.
const std::array<std::uint32_t, 256>& crc_table() {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
      t[i] = r;
    }
    return t;
  }();
  return table;
}

// Assembled byte by byte, so neither the alignment of p nor the machine's byte order matters.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Signed because Ogg uses -1 for a page on which no packet ends, and the duration check relies on
// negative values stating nothing.
std::int64_t le64_signed(const std::uint8_t* p) {
  return static_cast<std::int64_t>(std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32);
}

}  // namespace

// Takes the running value and returns the new one without a final inversion, so hashing the header
// and then the body gives the same result as hashing the two joined.
std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  const auto& t = crc_table();
  for (std::uint8_t b : bytes) crc = (crc << 8) ^ t[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

OggPacketReader::OggPacketReader(ByteSource& source) : source_(source), buf_(kReadBuffer) {}

// Reads exactly n bytes unless the data ends first; answers the count read.
Result<std::size_t, std::string> OggPacketReader::fill(std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // The source is asked again only when the buffer is used up, so bytes left over from one page
    // serve the next.
    if (buf_pos_ == buf_len_) {
      auto r = source_.read(buf_.data(), buf_.size());
      if (!r) return fail(r.error());
      if (*r == 0) break;
      buf_pos_ = 0;
      buf_len_ = *r;
    }
    const std::size_t take = std::min(n - got, buf_len_ - buf_pos_);
    std::memcpy(dst + got, buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    got += take;
  }
  return got;
}

// Reads the next page; its packets of the followed stream join ready_.
// False at the end of the data (or when the data is not Ogg at all).
Result<bool, std::string> OggPacketReader::read_page() {
  // Room for the largest header there can be, 27 + 255 bytes.
  std::uint8_t header[kPageHeader + 255];
  const std::string where = " (página em " + std::to_string(page_offset_) + ")";
  LAV_TRY(got, fill(header, kPageHeader));
  if (got == 0) {
    // The data may end only between packets. A packet still waiting for its continuation makes the
    // end an error.
    if (has_partial_) return fail("pacote Ogg incompleto no fim do arquivo");
    return false;
  }
  if (got < 4 || std::memcmp(header, "OggS", 4) != 0) {
    // started_ is set by the first page that passes its checks. Until then foreign data is
    // answered with false, so that decode_media_file can try the general road; afterwards it is an
    // error.
    if (!started_) return false;  // not an Ogg file
    return fail("padrão de captura Ogg ausente" + where);
  }
  if (got < kPageHeader) return fail("página Ogg truncada" + where);
  if (header[4] != 0) return fail("versão de página Ogg desconhecida" + where);
  const std::uint8_t flags = header[5];
  const std::int64_t granule = le64_signed(header + 6);
  const std::uint32_t serial = le32(header + 14);
  const std::uint32_t sequence = le32(header + 18);
  const std::uint32_t crc = le32(header + 22);
  const std::size_t segments = header[26];
  LAV_TRY(got_table, fill(header + kPageHeader, segments));
  if (got_table < segments) return fail("página Ogg truncada" + where);
  std::size_t body_size = 0;
  // At most 255 * 255 = 65025, so a damaged header cannot ask for a large body.
  for (std::size_t i = 0; i < segments; ++i) body_size += header[kPageHeader + i];
  std::vector<std::uint8_t> body(body_size);
  LAV_TRY(got_body, fill(body.data(), body_size));
  if (got_body < body_size) return fail("página Ogg truncada" + where);

  // The checksum is defined over the page with its own field set to zero. The stored value was
  // copied out above.
  std::memset(header + 22, 0, 4);
  std::uint32_t check = ogg_crc({header, kPageHeader + segments});
  check = ogg_crc(body, check);
  if (check != crc) return fail("soma de verificação de página Ogg inválida" + where);
  // Moved on only after the page was read whole and verified, so the error texts up to here name
  // the start of the page they concern.
  page_offset_ += kPageHeader + segments + body_size;

  const bool begins = (flags & 0x02) != 0;
  // The first page's stream is the one followed. A later begin page is taken up only after that
  // stream has ended; before that it belongs to a stream running alongside and is passed over
  // below. The expected sequence number is taken from the page, so a stream may start at any
  // number.
  if (!started_ || (ended_ && begins)) {
    // The first stream, or the next link of the chain.
    if (started_) ++link_;
    started_ = true;
    ended_ = false;
    serial_ = serial;
    next_sequence_ = sequence;
  }
  // Such a page was still read in full and checked, which leaves the buffer at the start of the
  // next one. True without a new packet makes next_packet read on.
  if (serial != serial_ || ended_) return true;  // another logical stream
  if (sequence != next_sequence_) return fail("página Ogg ausente antes da sequência " + std::to_string(sequence) + where);
  next_sequence_ = sequence + 1;

  const bool continued = (flags & 0x01) != 0;
  // The page's flag and the reader's state must agree: a continuation needs a begun packet, and a
  // begun packet needs a continuation.
  if (continued != has_partial_)
    return fail(std::string(continued ? "continuação de pacote Ogg sem início" : "pacote Ogg interrompido") + where);
  std::size_t offset = 0;
  bool completed = false;
  for (std::size_t i = 0; i < segments; ++i) {
    // A value of 255 means the packet goes on, and a smaller one ends it. A packet of 600 bytes is
    // laced 255, 255, 90; one of exactly 510 needs a closing 0. A packet whose last value on the
    // page is 255 stays in partial_ for the next page.
    const std::size_t lace = header[kPageHeader + i];
    partial_.insert(partial_.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                    body.begin() + static_cast<std::ptrdiff_t>(offset + lace));
    offset += lace;
    if (lace < 255) {
      ready_.push_back(OggPacket{std::move(partial_), serial, link_});
      // The moved-from vector has no promised content, so it is emptied before the next packet is
      // gathered.
      partial_.clear();
      has_partial_ = false;
      completed = true;
    } else {
      has_partial_ = true;
    }
  }
  // Pages are read only once the packets before them were taken, so the
  // last ready packet is this page's last.
  if (completed) ready_.back().granule = granule;
  if ((flags & 0x04) != 0) {
    // The stream's last page may not leave a packet open, since no continuation can follow it.
    if (has_partial_) return fail("pacote Ogg interrompido" + where);
    ended_ = true;
  }
  return true;
}

Result<std::optional<OggPacket>, std::string> OggPacketReader::next_packet() {
  // A loop, because a page may complete no packet: it can belong to another stream or hold only
  // the middle of a long packet. Errors are returned at once, and finished_ makes the end
  // permanent.
  while (ready_.empty()) {
    if (finished_) return std::optional<OggPacket>{};
    LAV_TRY(more, read_page());
    if (!more) {
      finished_ = true;
      return std::optional<OggPacket>{};
    }
  }
  OggPacket p = std::move(ready_.front());
  ready_.pop_front();
  return std::optional<OggPacket>(std::move(p));
}

// --- Opus ------------------------------------------------------------------

std::optional<OpusHead> parse_opus_head(std::span<const std::uint8_t> packet) {
  // 19 bytes is the shortest identification header. Byte 9 is the channel count, and bytes 10 and
  // 11 are the pre-skip, low byte first: 0x38 0x01 is 312.
  if (packet.size() < 19 || std::memcmp(packet.data(), "OpusHead", 8) != 0) return std::nullopt;
  return OpusHead{packet[9], static_cast<unsigned>(packet[10]) | static_cast<unsigned>(packet[11]) << 8};
}

namespace {

// How much a link may decode: what its pages state, counted from the first
// page that states a position (a stream may begin at any position), with a
// second to spare for the samples trimmed at its end; where no page states
// one, what its bytes can hold.
class OpusDurationBound {
 public:
  // Takes the reader's byte count at this moment as zero, so the bytes of earlier links do not add
  // to this link's allowance.
  explicit OpusDurationBound(const OggPacketReader& reader) : reader_(reader), first_byte_(reader.bytes_read()) {}

  // After a packet was decoded: `decoded` samples per channel at 16 kHz in
  // all so far, `granule` the packet's.
  Result<void, AudioError> check(std::uint64_t decoded, std::int64_t granule) {
    // Positions in Ogg Opus count 48 kHz samples whatever rate is decoded, hence three for each 16
    // kHz sample.
    const std::uint64_t decoded48 = decoded * 3;
    if (granule >= 0) {
      bool beyond = false;
      if (!stating_) {
        stating_ = true;
        first_granule_ = granule;
        first_decoded48_ = decoded48;
        beyond = decoded48 > static_cast<std::uint64_t>(granule) + kSlack;
      } else {
        // Counted since the first stating page; a position that went back
        // states nothing more.
        const std::int64_t stated = granule - first_granule_;
        const std::uint64_t since = decoded48 - first_decoded48_;
        beyond = since > (stated > 0 ? static_cast<std::uint64_t>(stated) : 0) + kSlack;
      }
      if (beyond)
        return fail(AudioError{AudioErrorKind::Decode,
                               "a trilha Opus decodifica além da duração que o arquivo declara (" +
                                   std::to_string(granule / 48000) + " s)"});
    }
    // This limit is tested for each packet, also when a position was stated.
    const std::uint64_t bytes = reader_.bytes_read() - first_byte_;
    if (decoded48 > bytes * kOpusMaxSamplesPerByte + kSlack)
      return fail(AudioError{AudioErrorKind::Decode, "a trilha Opus decodifica além do que seus " +
                                                         std::to_string(bytes) + " bytes podem conter"});
    return {};
  }

 private:
  static constexpr std::uint64_t kSlack = 48000;  // one second at 48 kHz

  const OggPacketReader& reader_;
  std::uint64_t first_byte_;
  bool stating_ = false;  // a page stated a position
  std::int64_t first_granule_ = 0;
  std::uint64_t first_decoded48_ = 0;
};

}  // namespace

// The decoder must have been created for the same channel count, and the link's header packet must
// already have been taken. Reads until the data ends or a packet of another link appears, and
// returns interleaved samples with the pre-skip still in them.
Result<std::vector<float>, AudioError> decode_opus_packets(OggPacketReader& reader, ::OpusDecoder* decoder,
                                                           unsigned channels, std::uint32_t link) {
  // The longest duration an Opus packet can have, so one packet always fits into work.
  constexpr int kFrame = 1920;  // 120 ms at 16000 Hz
  std::vector<float> work(static_cast<std::size_t>(kFrame) * channels, 0.0f);
  std::vector<float> out;
  OpusDurationBound bound(reader);
  std::uint64_t decoded = 0;
  while (true) {
    auto next = reader.next_packet();
    if (!next) return fail(AudioError{AudioErrorKind::Decode, next.error()});
    if (!*next) break;
    if ((*next)->link != link) {
      // Handed back because it is the next link's header, which decode_media_file fetches after
      // this call.
      reader.unread(std::move(**next));
      break;
    }
    const auto& data = (*next)->data;
    // libopus treats an empty packet as a lost one and would fill the frame with invented sound.
    if (data.empty()) continue;
    if (data.size() >= 8 && std::memcmp(data.data(), "OpusTags", 8) == 0) continue;
    const int n = opus_decode_float(decoder, data.data(), static_cast<opus_int32>(data.size()), work.data(), kFrame, 0);
    if (n < 0)
      return fail(AudioError{AudioErrorKind::Decode, "falha ao decodificar quadro Opus (código " + std::to_string(n) + ")"});
    // n counts samples per channel, so the interleaved values are n times the channels.
    const std::size_t at = out.size(), values = static_cast<std::size_t>(n) * channels;
    out.resize(at + values);
    for (std::size_t i = 0; i < values; ++i) out[at + i] = full_scale(work[i]);
    decoded += static_cast<std::uint64_t>(n);
    // Tested after each packet, so a stream that decodes to too much is stopped before the output
    // grows much beyond its bound.
    LAV_TRY_STATUS(bound.check(decoded, (*next)->granule));
  }
  return out;
}

namespace {

struct OpusDecoderFree {
  void operator()(::OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// The general road over the file.
Result<std::vector<float>, AudioError> general_road(const std::filesystem::path& path) {
  // Opened anew, so it starts at the first byte however far the Ogg reader had got in its own
  // handle.
  LAV_TRY(file, FileSource::open(path));
  return decode_with_probe_16k(file, file_extension(path));
}

}  // namespace

Result<std::vector<float>, AudioError> decode_media_file(const std::filesystem::path& path) {
  if (road_for(path) != Road::Ogg) return general_road(path);
  LAV_TRY(file, FileSource::open(path));
  OggPacketReader reader(file);
  auto first = reader.next_packet();
  if (!first) return fail(AudioError{AudioErrorKind::Decode, first.error()});
  // No packet at all means the data is not Ogg or holds nothing to follow. As on the next line,
  // where the first packet is not an Opus header, the general road decides.
  if (!*first) return general_road(path);
  if (!parse_opus_head((**first).data)) return general_road(path);

  // Each link of the chain in turn, each with its own header.
  std::vector<float> mono;
  std::optional<OggPacket> head_packet = std::move(*first);
  while (head_packet) {
    const std::uint32_t link = head_packet->link;
    const auto head = parse_opus_head(head_packet->data);
    // Only the first link may lead to the general road. Here earlier links have already been
    // decoded, so a link of another kind fails the file.
    if (!head)
      return fail(AudioError{AudioErrorKind::Unsupported,
                             "elo " + std::to_string(link + 1) + " da cadeia Ogg sem cabeçalho Opus"});
    if (head->channels != 1 && head->channels != 2)
      return fail(AudioError{AudioErrorKind::Unsupported,
                             "número de canais Opus não suportado: " + std::to_string(head->channels)});

    int err = 0;
    // A fresh decoder for each link, since the channel count may change and no state may carry
    // over from the link before.
    std::unique_ptr<::OpusDecoder, OpusDecoderFree> decoder(
        opus_decoder_create(static_cast<opus_int32>(kTargetRate), static_cast<int>(head->channels), &err));
    if (decoder == nullptr || err != OPUS_OK)
      return fail(AudioError{AudioErrorKind::Decode,
                             "falha ao inicializar o decodificador Opus (código " + std::to_string(err) + ")"});
    LAV_TRY(interleaved, decode_opus_packets(reader, decoder.get(), head->channels, link));
    decoder.reset();

    // Mixed down before the cut, so the pre-skip can be applied as a plain index with one value
    // per sample.
    const std::vector<float> part = head->channels == 2 ? downmix_to_mono(interleaved, 2) : std::move(interleaved);
    // A pre-skip of 312 becomes 104 samples at 16 kHz.
    const std::size_t skip = head->pre_skip / 3;  // the pre-skip counts 48 kHz samples
    // A link no longer than its pre-skip adds nothing.
    if (skip < part.size()) mono.insert(mono.end(), part.begin() + static_cast<std::ptrdiff_t>(skip), part.end());

    // Either the packet that decode_opus_packets handed back or the end of the data, which ends
    // the loop.
    auto next = reader.next_packet();
    if (!next) return fail(AudioError{AudioErrorKind::Decode, next.error()});
    head_packet = std::move(*next);
  }
  if (mono.empty()) return fail(AudioError{AudioErrorKind::Empty, {}});
  return mono;
}

// Averages the channels of each frame: 0.5 and -0.25 give 0.125. A channel count of 0 or 1 returns
// a copy, which also keeps the division below from having a zero divisor.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  // Rounds down, so values that do not fill a last frame are dropped: seven values in two channels
  // make three frames.
  const std::size_t frames = interleaved.size() / channels;
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* f = interleaved.data() + i * channels;
    float sum = f[0];
    for (std::size_t c = 1; c < channels; ++c) sum += f[c];
    out[i] = sum / static_cast<float>(channels);
  }
  return out;
}

}  // namespace lav::audio
