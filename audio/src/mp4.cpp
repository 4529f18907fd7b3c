// The MP4 road: the AAC track's access units rewrapped as ADTS and decoded by
// the general road's decoder. An MP4 without AAC but with another audio
// track is decoded on the general road.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/steps.hpp"
#include "ffmpeg_io.hpp"

namespace lav::audio {

namespace {

// MPEG-4 audio object types that have a definition.
bool known_object_type(unsigned aot) {
  // Refuses 0, 18, 30, 31 and whatever lies above 46. The value 31 is the escape code, which the
  // parser replaces before it asks here.
  return (aot >= 1 && aot <= 17) || (aot >= 19 && aot <= 29) || (aot >= 32 && aot <= 46);
}

// The general road over the whole file, for an AAC track that the ADTS
// rewrap refused: FFmpeg may decode it even so. What it cannot decode either
// is a damaged track, not a file without sound; an empty answer stays empty
// only when the track lists no sample.
Result<std::vector<float>, AudioError> refused_aac_on_general_road(FileSource& file, const std::filesystem::path& path,
                                                                   std::string refusal, std::uint64_t listed) {
  // Demuxing has left the file at some later position, and the probe must see it from its first
  // byte.
  auto rewound = file.seek(0);
  if (!rewound) return fail(AudioError{AudioErrorKind::Io, rewound.error()});
  auto r = decode_with_probe_16k(file, file_extension(path));
  if (r.ok()) return r;
  // Only these two outcomes are replaced by the reason for the refusal. A read or decode error
  // from the general road is passed on as it is.
  const AudioErrorKind kind = r.error().kind;
  if (kind == AudioErrorKind::Unsupported || (kind == AudioErrorKind::Empty && listed > 0))
    return fail(AudioError{AudioErrorKind::Decode, std::move(refusal)});
  return r;
}

}  // namespace

// Reads object type, frequency index and channel configuration, most significant bit first, and
// ignores what follows them. The bytes 0x12 0x10 are the bits 00010 0100 0010 000, which gives
// object type 2, frequency index 4 and channel configuration 2.
Result<AacConfig, std::string> parse_audio_specific_config(std::span<const std::uint8_t> asc) {
  std::size_t bitpos = 0;
  auto bits = [&](unsigned n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i, ++bitpos) {
      // Tested for each bit, so a field cut off in the middle yields nothing rather than a partial
      // value or a read past the span.
      if (bitpos / 8 >= asc.size()) return std::nullopt;
      v = (v << 1) | ((asc[bitpos / 8] >> (7 - bitpos % 8)) & 1u);
    }
    return v;
  };
  const std::string truncated = "configuração AAC truncada";
  AacConfig c;
  auto aot = bits(5);
  if (!aot) return fail(truncated);
  c.object_type = *aot;
  if (c.object_type == 31) {
    auto ext = bits(6);
    if (!ext) return fail(truncated);
    // The escape form: six more bits give 0 to 63, hence types 32 to 95, of which
    // known_object_type then accepts those up to 46.
    c.object_type = 32 + *ext;
  }
  if (!known_object_type(c.object_type))
    return fail("tipo de objeto de áudio AAC desconhecido: " + std::to_string(c.object_type));
  auto index = bits(4);
  if (!index) return fail(truncated);
  c.frequency_index = *index;
  // 13 and 14 are reserved, and 15 announces a rate written out in full, for which an ADTS header
  // has no field.
  if (c.frequency_index >= 13)
    return fail("índice de frequência AAC não suportado: " + std::to_string(c.frequency_index));
  auto channels = bits(4);
  if (!channels) return fail(truncated);
  c.channel_config = *channels;
  // Channel configuration 0 leaves the layout to be described elsewhere, and values above 7 do not
  // fit the three bits that adts_header has for it.
  if (c.channel_config < 1 || c.channel_config > 7)
    return fail("configuração de canais AAC não suportada: " + std::to_string(c.channel_config));
  return c;
}

// Builds the seven-byte header without a checksum that precedes each access unit. For object type
// 2, index 4, two channels and a payload of 1000 bytes, the length is 1007 and the bytes from the
// third on are 0x50, 0x80, 0x7D, 0xFF, 0xFC.
std::array<std::uint8_t, 7> adts_header(const AacConfig& config, std::size_t payload_size) {
  // The two-bit profile is the object type less one. Types above 4 do not fit and are labelled 1,
  // which is AAC LC.
  const unsigned profile = (config.object_type >= 1 && config.object_type <= 4) ? config.object_type - 1 : 1;
  // The 13-bit length field counts the header's own seven bytes as well.
  const std::size_t length = (payload_size + 7) & 0x1FFF;
  const unsigned ch = config.channel_config;
  return {
      0xFF,
      0xF1,
      static_cast<std::uint8_t>(profile * 64 + config.frequency_index * 4 + ch / 4),
      static_cast<std::uint8_t>((ch % 4) * 64 + (length / 2048) % 4),
      static_cast<std::uint8_t>((length / 8) % 256),
      static_cast<std::uint8_t>((length % 8) * 32 + 31),
      0xFC,
  };
}

Result<std::vector<float>, AudioError> decode_mp4_aac(const std::filesystem::path& path) {
  LAV_TRY(file, FileSource::open(path));
  auto decode_error = [](std::string d) { return AudioError{AudioErrorKind::Decode, std::move(d)}; };
  std::vector<std::uint8_t> adts;
  bool other_audio = false;
  std::optional<std::string> refusal;  // why the rewrap cannot carry the AAC track
  std::uint64_t listed = 0;            // samples in the AAC track's table
  {
    // The block ends before the file is used again below, so the demuxer no longer reads from it.
    // Within the block, io is declared before opened and so outlives the format context that reads
    // through it.
    AvioSource io(file, 8 * 1024);
    auto opened = open_format(io, av_find_input_format("mp4"), "input.mp4");
    // Asked before the open result, because FFmpeg's own error would hide the system's text for a
    // failed read.
    if (io.failure) return fail(decode_error(*io.failure));
    if (!opened) return fail(decode_error(opened.error()));
    AVFormatContext* fmt = opened->get();

    int track = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVCodecParameters* par = fmt->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (par->codec_id == AV_CODEC_ID_AAC) {
        // The first AAC track wins. The search stops there, so other_audio tells of other sound
        // tracks for certain only when no AAC was found.
        track = static_cast<int>(i);
        break;
      }
      other_audio = true;
    }
    if (track < 0 && !other_audio)
      return fail(AudioError{AudioErrorKind::Unsupported, "mp4 sem trilha AAC"});

    // Starts as an error, which stands when the track carries no configuration bytes and then
    // becomes the refusal.
    Result<AacConfig, std::string> config = fail(std::string("trilha AAC sem descritor de fluxo elementar"));
    if (track >= 0) {
      AVStream* st = fmt->streams[track];
      listed = static_cast<std::uint64_t>(std::max(0, avformat_index_get_entries_count(st)));
      if (st->codecpar->extradata != nullptr && st->codecpar->extradata_size > 0)
        config = parse_audio_specific_config(
            {st->codecpar->extradata, static_cast<std::size_t>(st->codecpar->extradata_size)});
      if (!config) refusal = config.error();
    }
    if (track >= 0 && !refusal) {
      for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (static_cast<int>(i) != track) fmt->streams[i]->discard = AVDISCARD_ALL;

      AVPacket* pkt = av_packet_alloc();
      LAV_CHECK(pkt != nullptr, "out of memory for a packet");
      std::uint64_t samples = 0;
      std::optional<AudioError> err;
      while (true) {
        const int rc = av_read_frame(fmt, pkt);
        if (rc < 0) {
          // An error after the real end of the data is not reported here. The comparison with
          // listed below tells whether samples are missing.
          if (io.failure) err = decode_error(*io.failure);
          else if (rc != AVERROR_EOF && !io.at_end) err = decode_error(av_error_text(rc));
          break;
        }
        if (pkt->stream_index == track) {
          // Empty packets count too, since the total is compared with the entries of the sample
          // table.
          ++samples;
          if (pkt->flags & AV_PKT_FLAG_CORRUPT) {
            err = decode_error("amostra AAC " + std::to_string(samples) + " ilegível");
            break;
          }
          if (pkt->size > 0) {
            const auto header = adts_header(*config, static_cast<std::size_t>(pkt->size));
            adts.insert(adts.end(), header.begin(), header.end());
            adts.insert(adts.end(), pkt->data, pkt->data + pkt->size);
          }
        }
        av_packet_unref(pkt);
      }
      // The loop's exits all lead here, so the packet and any data it still holds are released
      // before an error is returned.
      av_packet_free(&pkt);
      if (err) return fail(std::move(*err));
      // The sample table names samples that the file does not hold.
      if (samples < listed)
        return fail(decode_error("a amostra AAC " + std::to_string(samples + 1) + " de " + std::to_string(listed) +
                                 " está fora do arquivo"));
      if (samples == 0 || adts.empty()) return fail(AudioError{AudioErrorKind::Empty, {}});
    }
  }
  // Has to wait until the block above is closed, because the general road rewinds and reads the
  // same file.
  if (refusal) return refused_aac_on_general_road(file, path, std::move(*refusal), listed);
  // Without a refusal, an AAC track has either filled adts or returned already, so this holds only
  // when no AAC track was found.
  if (adts.empty() && other_audio) {
    // No AAC, but another sound track: the general road decodes it.
    auto rewound = file.seek(0);
    if (!rewound) return fail(AudioError{AudioErrorKind::Io, rewound.error()});
    return decode_with_probe_16k(file, file_extension(path));
  }
  MemorySource memory(adts);
  // The bytes have no file name, so the extension is given outright as the probe's hint.
  auto decoded = decode_with_probe_16k(memory, std::string("aac"));
  // Only an unrecognised stream gets a second chance on the original file. Other errors are
  // returned unchanged.
  if (!decoded && decoded.error().kind == AudioErrorKind::Unsupported)
    return refused_aac_on_general_road(file, path, std::move(decoded).error().detail, listed);
  return decoded;
}

}  // namespace lav::audio
