// The general road: probe the container, decode the first decodable audio
// track and mix it down to mono, handing the samples on block by block.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <memory>
#include <mutex>

#include "audio/steps.hpp"
#include "ffmpeg_io.hpp"

namespace lav::audio {

// Reads any container FFmpeg can open from a ByteSource and turns its first decodable audio track
// into mono floats. AvioSource lends the source to FFmpeg through read and seek callbacks and
// remembers the first read or seek failure, because FFmpeg passes on no more than an error code.
// decode_general opens, picks the track, sets up the decoder and feeds packets through it, calling
// the sink's begin once before the first push. The two public functions differ in the sink alone:
// one collects at the track's own rate, the other resamples to 16 kHz while decoding runs.
std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(err, buf, sizeof buf) < 0) return "erro " + std::to_string(err);
  return buf;
}

// --- AVIO over a ByteSource ------------------------------------------------

namespace {

int read_cb(void* opaque, std::uint8_t* buf, int size) {
  auto* io = static_cast<AvioSource*>(opaque);
  // A failure is sticky: once one is stored, later reads fail without touching the source, so the
  // first error text is the one reported.
  if (io->failure) return AVERROR(EIO);
  auto r = io->source->read(buf, static_cast<std::size_t>(size));
  if (!r) {
    io->failure = r.error();
    return AVERROR(EIO);
  }
  // A read of zero bytes means the end of the source. FFmpeg expects that as AVERROR_EOF, and
  // at_end lets the packet loop tell a file that simply stops from a real decoding error.
  if (*r == 0) {
    io->at_end = true;
    return AVERROR_EOF;
  }
  return static_cast<int>(*r);
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  auto* io = static_cast<AvioSource*>(opaque);
  const auto size = static_cast<std::int64_t>(io->source->size());
  // AVSEEK_FORCE is a flag added on top of the whence value; left in, it would match no case
  // below.
  whence &= ~AVSEEK_FORCE;
  // A size query moves nothing, so it is answered before the target and failure checks.
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t target = 0;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<std::int64_t>(io->source->position()) + offset; break;
    // With a size of 1000, an offset of -128 from the end gives 872. A target below zero is
    // refused without being recorded as a source failure.
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  if (io->failure) return AVERROR(EIO);
  auto r = io->source->seek(static_cast<std::uint64_t>(target));
  if (!r) {
    io->failure = r.error();
    return AVERROR(EIO);
  }
  // There may be data again after a seek, so the end mark is dropped; otherwise a later demuxer
  // error would pass for the end of the file.
  io->at_end = false;
  return target;
}

}  // namespace

AvioSource::AvioSource(ByteSource& src, std::size_t buffer_size) : source(&src) {
  // FFmpeg's own log lines would reach the program's standard error; every
  // failure we care about comes back as a result instead.
  static std::once_flag quiet;
  // The log level is global to the process, so setting it once is enough however many sources are
  // created, from whichever threads.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // The buffer has to come from av_malloc because FFmpeg may free it and put another in its place.
  auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
  LAV_CHECK(buffer != nullptr, "out of memory for the read buffer");
  // The zero makes the context read-only. The callbacks get this object's address, so it must stay
  // where it is for as long as ctx is in use.
  ctx = avio_alloc_context(buffer, static_cast<int>(buffer_size), 0, this, read_cb, nullptr, seek_cb);
  LAV_CHECK(ctx != nullptr, "out of memory for the I/O context");
}

AvioSource::~AvioSource() {
  if (ctx != nullptr) {
    // Frees the buffer the context holds now, which need not be the one allocated in the
    // constructor. avio_context_free leaves the buffer alone, so it has to go first.
    av_freep(&ctx->buffer);
    avio_context_free(&ctx);
  }
}

// Closing does not free the I/O context, since open_format marks it as custom. The AvioSource must
// therefore outlive the FormatPtr, which decode_general ensures by declaring it first.
void FormatCloser::operator()(AVFormatContext* f) const { avformat_close_input(&f); }

Result<FormatPtr, std::string> open_format(AvioSource& io, const AVInputFormat* format, const std::string& url) {
  AVFormatContext* fmt = avformat_alloc_context();
  LAV_CHECK(fmt != nullptr, "out of memory for the format context");
  fmt->pb = io.ctx;
  // Tells FFmpeg that pb belongs to the caller, so neither a failed open nor the later close
  // releases it.
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int rc = avformat_open_input(&fmt, url.c_str(), format, nullptr);  // frees fmt on failure
  if (rc < 0) return fail(av_error_text(rc));
  return FormatPtr(fmt);
}

// --- The general road ------------------------------------------------------

namespace {

struct CodecCloser {
  // FFmpeg's free functions take the address of a pointer in order to null it; the deleter's own
  // copy serves for that, here and in the two deleters below.
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Where the mono samples go.
class MonoSink {
 public:
  virtual ~MonoSink() = default;
  // Called once, with a nonzero rate, before the first push. The expected count comes from the
  // declared duration and may be zero or wrong, so it is fit for reserving memory and nothing
  // more.
  virtual Result<void, AudioError> begin(std::uint32_t rate, std::uint64_t expected) = 0;
  // The span points into a buffer that the next frame overwrites, so a sink must copy what it
  // wants to keep.
  virtual void push(std::span<const float> mono) = 0;
};

// The first audio track, in the container's order, that has a decoder.
int pick_track(const AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE &&
        avcodec_find_decoder(par->codec_id) != nullptr)
      return static_cast<int>(i);
  }
  // No usable track. decode_general may then gather stream information and ask again before it
  // gives up.
  return -1;
}

// One sample of channel ch, frame i, as a float in the decoder's scale,
// floating-point ones held within full scale.
template <class T>
inline float sample_at(const AVFrame* f, bool planar, int channels, int ch, int i) {
  const T* p = planar ? reinterpret_cast<const T*>(f->extended_data[ch])
                      : reinterpret_cast<const T*>(f->extended_data[0]) + static_cast<std::ptrdiff_t>(i) * channels;
  const T v = planar ? p[i] : p[ch];
  if constexpr (std::is_same_v<T, std::uint8_t>) return (static_cast<float>(v) - 128.0f) / 128.0f;
  else if constexpr (std::is_same_v<T, std::int16_t>) return static_cast<float>(v) / 32768.0f;
  else if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<float>(static_cast<double>(v) / 2147483648.0);
  else if constexpr (std::is_same_v<T, std::int64_t>) return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
  else return full_scale(v);
}

template <class T>
void mix_frame(const AVFrame* f, bool planar, int channels, std::vector<float>& out) {
  // The caller's vector is reused from frame to frame; every element is written below, so nothing
  // of the previous block remains.
  out.resize(static_cast<std::size_t>(f->nb_samples));
  for (int i = 0; i < f->nb_samples; ++i) {
    // Starting from channel 0 rather than from zero passes a mono track through unchanged.
    // Otherwise the result is the plain average: 0.5 and -0.25 give 0.125.
    float sum = sample_at<T>(f, planar, channels, 0, i);
    for (int ch = 1; ch < channels; ++ch) sum += sample_at<T>(f, planar, channels, ch, i);
    out[static_cast<std::size_t>(i)] = channels == 1 ? sum : sum / static_cast<float>(channels);
  }
}

// Converts a decoded block to mono; false for a sample format we do not know.
bool frame_to_mono(const AVFrame* f, std::vector<float>& out) {
  // A frame that states no channel count is read as mono.
  const int channels = std::max(1, f->ch_layout.nb_channels);
  const auto format = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Folding each planar format onto its packed twin leaves one case per sample type; the planar
  // flag taken above keeps the difference in layout.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: mix_frame<std::uint8_t>(f, planar, channels, out); return true;
    case AV_SAMPLE_FMT_S16: mix_frame<std::int16_t>(f, planar, channels, out); return true;
    case AV_SAMPLE_FMT_S32: mix_frame<std::int32_t>(f, planar, channels, out); return true;
    case AV_SAMPLE_FMT_S64: mix_frame<std::int64_t>(f, planar, channels, out); return true;
    case AV_SAMPLE_FMT_FLT: mix_frame<float>(f, planar, channels, out); return true;
    case AV_SAMPLE_FMT_DBL: mix_frame<double>(f, planar, channels, out); return true;
    default: return false;
  }
}

AudioError decode_error(std::string detail) { return AudioError{AudioErrorKind::Decode, std::move(detail)}; }

// A file that no demuxer can open is a damaged file when its extension names
// a format that FFmpeg knows (some demuxers, WAV's among them, list no
// extension and are found through the muxer of the same format), and of an
// unknown kind otherwise.
AudioErrorKind unparsed_kind(const std::optional<std::string>& hint) {
  if (!hint || hint->empty()) return AudioErrorKind::Unsupported;
  const std::string name = "input." + *hint;
  void* it = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&it))
    if (f->extensions != nullptr && av_match_ext(name.c_str(), f->extensions) > 0) return AudioErrorKind::Decode;
  if (av_guess_format(nullptr, name.c_str(), nullptr) != nullptr) return AudioErrorKind::Decode;
  return AudioErrorKind::Unsupported;
}

// Reads n bytes at pos; false when the data ends first.
Result<bool, AudioError> read_at(ByteSource& source, std::uint64_t pos, std::uint8_t* dst, std::size_t n) {
  auto sought = source.seek(pos);
  if (!sought) return fail(decode_error(sought.error()));
  std::size_t got = 0;
  while (got < n) {
    auto r = source.read(dst + got, n - got);
    if (!r) return fail(decode_error(r.error()));
    if (*r == 0) return false;
    got += *r;
  }
  return true;
}

// A RIFF file (WAV, AVI, and their big-endian and 64-bit forms) declares the
// size of every chunk, and FFmpeg's reader of an INFO list takes the list's
// declared size for what the file holds: it allocates and zeroes each tag
// that fits in the declared list before reading it, so that a file of a few
// bytes can cost gigabytes. An INFO list that declares more than the file
// holds is refused here, before FFmpeg sees it. Chunks are walked as FFmpeg's
// AVI reader walks them, stepping into every other list ("movi", which holds
// a video's frames, excepted). The source is left where it was.
Result<void, AudioError> check_riff_lists(ByteSource& source) {
  const std::uint64_t start = source.position();
  const std::uint64_t size = source.size();
  std::uint8_t head[12];
  LAV_TRY(whole, read_at(source, 0, head, sizeof head));
  const std::string form(reinterpret_cast<const char*>(head), 4);
  if (whole && (form == "RIFF" || form == "RIFX" || form == "RF64" || form == "BW64")) {
    const bool big_endian = form == "RIFX";
    for (std::uint64_t pos = 12; pos + 12 <= size;) {
      std::uint8_t chunk[12];
      LAV_TRY(got, read_at(source, pos, chunk, sizeof chunk));
      if (!got) break;
      const std::uint32_t declared =
          big_endian ? std::uint32_t(chunk[4]) << 24 | std::uint32_t(chunk[5]) << 16 | std::uint32_t(chunk[6]) << 8 |
                           std::uint32_t(chunk[7])
                     : std::uint32_t(chunk[4]) | std::uint32_t(chunk[5]) << 8 | std::uint32_t(chunk[6]) << 16 |
                           std::uint32_t(chunk[7]) << 24;
      const std::string id(reinterpret_cast<const char*>(chunk), 4);
      const std::string type(reinterpret_cast<const char*>(chunk + 8), 4);
      if ((id == "LIST" || id == "list") && declared >= 4 && type != "movi") {
        if (type != "INFO") {
          pos += 12;  // into the list
          continue;
        }
        if (pos + 8 + declared > size)
          return fail(decode_error("a lista RIFF INFO declara " + std::to_string(declared) + " bytes, além dos " +
                                   std::to_string(size - pos - 8) + " que restam no arquivo"));
      }
      pos += 8 + std::uint64_t{declared} + (declared & 1);
    }
  }
  auto back = source.seek(start);
  if (!back) return fail(decode_error(back.error()));
  return {};
}

Result<void, AudioError> decode_general(ByteSource& source, const std::optional<std::string>& hint, MonoSink& sink) {
  LAV_TRY_STATUS(check_riff_lists(source));
  AvioSource io(source, 64 * 1024);
  const std::string url = hint ? "input." + *hint : std::string();
  auto opened = open_format(io, nullptr, url);
  if (io.failure) return fail(decode_error(*io.failure));
  if (!opened) return fail(AudioError{unparsed_kind(hint), opened.error()});
  AVFormatContext* fmt = opened->get();

  int track = pick_track(fmt);
  // Raw streams and containers without a header learn their tracks and rates
  // only from the packets.
  if (track < 0 || fmt->streams[track]->codecpar->sample_rate <= 0 || (fmt->ctx_flags & AVFMTCTX_NOHEADER)) {
    const int rc = avformat_find_stream_info(fmt, nullptr);
    if (io.failure) return fail(decode_error(*io.failure));
    if (rc < 0) return fail(AudioError{unparsed_kind(hint), av_error_text(rc)});
    track = pick_track(fmt);
  }
  if (track < 0) return fail(AudioError{AudioErrorKind::Unsupported, "nenhuma trilha de áudio decodificável"});
  AVStream* st = fmt->streams[track];
  if (st->codecpar->sample_rate <= 0)
    return fail(AudioError{AudioErrorKind::Unsupported, "taxa de amostragem ausente"});
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != track) fmt->streams[i]->discard = AVDISCARD_ALL;

  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, CodecCloser> dec(avcodec_alloc_context3(codec));
  LAV_CHECK(dec != nullptr, "out of memory for the decoder");
  int rc = avcodec_parameters_to_context(dec.get(), st->codecpar);
  if (rc < 0) return fail(AudioError{AudioErrorKind::Unsupported, av_error_text(rc)});
  dec->pkt_timebase = st->time_base;
  // Gapless trimming stays off: every decoded sample is kept.
  dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  rc = avcodec_open2(dec.get(), codec, nullptr);
  if (rc < 0) return fail(AudioError{AudioErrorKind::Unsupported, av_error_text(rc)});
  // The track's declared rate, unless the decoder fixes its own output rate
  // (Opus always decodes at 48 kHz whatever a container declares).
  const auto rate = static_cast<std::uint32_t>(dec->sample_rate > 0 ? dec->sample_rate : st->codecpar->sample_rate);
  if (rate < kMinSourceRate)
    return fail(AudioError{AudioErrorKind::Unsupported, "taxa de amostragem de " + std::to_string(rate) +
                                                            " Hz abaixo do mínimo de " +
                                                            std::to_string(kMinSourceRate) + " Hz"});

  std::uint64_t expected = 0;
  bool stated = false;  // by the container, not guessed from its bit rate
  if (st->duration > 0 && st->time_base.den > 0) {
    expected = static_cast<std::uint64_t>(av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(rate)}));
    stated = true;
  } else if (fmt->duration > 0) {
    expected = static_cast<std::uint64_t>(av_rescale(fmt->duration, rate, AV_TIME_BASE));
    stated = fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  }
  LAV_TRY_STATUS(sink.begin(rate, expected));

  // Opus conceals a frame it lacks with up to 120 ms of sound, so a few
  // bytes can decode to hours: its track may decode to what the container
  // states (a quarter and a second to spare), and never to more than its
  // bytes can hold.
  std::optional<std::uint64_t> most;
  std::string beyond;
  if (st->codecpar->codec_id == AV_CODEC_ID_OPUS) {
    const std::uint64_t held = (source.size() * kOpusMaxSamplesPerByte / 48000 + 1) * rate;
    if (stated && expected + expected / 4 + rate < held) {
      most = expected + expected / 4 + rate;
      beyond = "a trilha Opus decodifica além da duração que o arquivo declara (" + std::to_string(expected / rate) +
               " s)";
    } else {
      most = held;
      beyond = "a trilha Opus decodifica além do que seus " + std::to_string(source.size()) + " bytes podem conter";
    }
  }
  std::uint64_t produced = 0;

  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  LAV_CHECK(pkt && frame, "out of memory for packet or frame");
  std::vector<float> mono;

  auto receive_all = [&]() -> Result<void, AudioError> {
    while (true) {
      const int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r == AVERROR_INVALIDDATA) continue;  // a broken block is passed over
      if (r < 0) return fail(decode_error(av_error_text(r)));
      const bool known = frame_to_mono(frame.get(), mono);
      av_frame_unref(frame.get());
      if (!known) return fail(decode_error("formato de amostra desconhecido"));
      produced += mono.size();
      if (most && produced > *most) return fail(decode_error(beyond));
      sink.push(mono);
    }
  };

  while (true) {
    rc = av_read_frame(fmt, pkt.get());
    if (rc < 0) {
      if (io.failure) return fail(decode_error(*io.failure));
      // Only the real end of the data ends decoding normally.
      if (rc == AVERROR_EOF || io.at_end) break;
      return fail(decode_error(av_error_text(rc)));
    }
    if (pkt->stream_index != track) {
      av_packet_unref(pkt.get());
      continue;
    }
    rc = avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (rc == AVERROR_INVALIDDATA) continue;  // a corrupt packet is passed over
    if (rc < 0 && rc != AVERROR(EAGAIN)) return fail(decode_error(av_error_text(rc)));
    LAV_TRY_STATUS(receive_all());
  }
  // Frames the decoder still holds.
  rc = avcodec_send_packet(dec.get(), nullptr);
  if (rc < 0 && rc != AVERROR_EOF) return fail(decode_error(av_error_text(rc)));
  LAV_TRY_STATUS(receive_all());
  if (io.failure) return fail(decode_error(*io.failure));
  return {};
}

class CollectSink final : public MonoSink {
 public:
  Result<void, AudioError> begin(std::uint32_t rate, std::uint64_t expected) override {
    out.rate = rate;
    out.samples.reserve(static_cast<std::size_t>(std::min(expected, kMaxReservedSamples)));
    return {};
  }
  void push(std::span<const float> mono) override { out.samples.insert(out.samples.end(), mono.begin(), mono.end()); }
  ProbedAudio out;
};

class ResampleSink final : public MonoSink {
 public:
  Result<void, AudioError> begin(std::uint32_t rate, std::uint64_t expected) override {
    if (rate == kTargetRate) {
      direct.reserve(static_cast<std::size_t>(std::min(expected, kMaxReservedSamples)));
      return {};
    }
    auto r = Resampler16k::create(rate, expected);
    if (!r) return fail(AudioError{AudioErrorKind::Resample, r.error()});
    resampler.emplace(std::move(*r));
    return {};
  }
  void push(std::span<const float> mono) override {
    count += mono.size();
    if (resampler) resampler->push(mono);
    else direct.insert(direct.end(), mono.begin(), mono.end());
  }
  std::optional<Resampler16k> resampler;
  std::vector<float> direct;
  std::uint64_t count = 0;
};

}  // namespace

// Keeps the track's own rate and returns it with the samples. A track without samples is a success
// here, unlike in the 16 kHz variant.
Result<ProbedAudio, AudioError> decode_with_probe(ByteSource& source, std::optional<std::string> hint) {
  CollectSink sink;
  LAV_TRY_STATUS(decode_general(source, hint, sink));
  return std::move(sink.out);
}

Result<std::vector<float>, AudioError> decode_with_probe_16k(ByteSource& source, std::optional<std::string> hint) {
  ResampleSink sink;
  LAV_TRY_STATUS(decode_general(source, hint, sink));
  // Tests the input count, not the output: one sample at 48 kHz resamples to nothing and is still
  // a success, while no input at all is an error.
  if (sink.count == 0) return fail(AudioError{AudioErrorKind::Empty, {}});
  // finish pads and converts the last partial block, so it has to run after the final push; it
  // consumes the resampler.
  if (sink.resampler) return std::move(*sink.resampler).finish();
  return std::move(sink.direct);
}

}  // namespace lav::audio
