// Times decode_to_16k_mono against FFmpeg's own libraries doing the same
// work in the same process (libavformat, libavcodec and libswresample to
// 16 kHz mono float), file by file, in rounds whose pairs alternate their
// order. Both outputs are checked to hold the same length of sound. Prints
// each set's median ratio over the rounds, with its range.
//
//   audio_bench [FOLDER] [ROUNDS]
//
// The files are made with ffmpeg and espeak-ng in FOLDER (default
// ./audio-bench-data) the first time and kept for later runs:
//   - 100 Ogg/Opus voice notes of 3 to 60 s, mono, 24 kbit/s;
//   - a 30-minute stereo MP3 at 44.1 kHz, 128 kbit/s;
//   - a 10-minute MP4 video (320x240, MPEG-4 part 2) with AAC stereo at 48 kHz.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/decode.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The quotes keep spaces and shell signs in a path literal. The path itself must not contain a
// single quote, which would end the quoting early.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Fills in the paths and makes whatever is not there yet, giving up at the first command that
// fails. An existing file is taken as it is, so a change to a command below takes effect only once
// the old file is deleted.
bool make_files(const fs::path& dir, std::vector<fs::path>& notes, fs::path& mp3, fs::path& mp4) {
  fs::create_directories(dir);
  const auto speech = dir / "speech.wav";
  if (!fs::exists(speech) &&
      !sh("espeak-ng -v pt-br -s 160 -w " + quoted(speech) +
          " 'Bom dia, doutora. Estou mandando o áudio para confirmar o que combinamos ontem sobre o contrato de "
          "aluguel, o valor e a data da entrega das chaves. Qualquer dúvida me ligue, por favor.'"))
    return false;
  const std::string ff = "ffmpeg -nostdin -y -loglevel error ";
  for (int i = 0; i < 100; ++i) {
    const auto note = dir / ("note" + std::to_string(i) + ".opus");
    // Gives 3 to 60 s in a fixed scattered order: 3, 40, 19 and so on. 37 and 58 share no factor,
    // so all 58 lengths occur before one repeats, and each run of the program measures the same
    // set.
    const int seconds = 3 + (i * 37) % 58;
    // The short speech file is looped without end, so -t is what stops ffmpeg at the wanted
    // length.
    if (!fs::exists(note) && !sh(ff + "-stream_loop -1 -i " + quoted(speech) + " -t " + std::to_string(seconds) +
                                 " -ac 1 -c:a libopus -b:a 24k " + quoted(note)))
      return false;
    notes.push_back(note);
  }
  mp3 = dir / "long.mp3";
  if (!fs::exists(mp3) && !sh(ff + "-stream_loop -1 -i " + quoted(speech) +
                              " -t 1800 -ar 44100 -ac 2 -c:a libmp3lame -b:a 128k " + quoted(mp3)))
    return false;
  mp4 = dir / "video.mp4";
  // -stream_loop applies to the input named after it, the speech and not the test picture. Both
  // inputs are endless, so the -t behind them limits the output to 600 s.
  if (!fs::exists(mp4) && !sh(ff + "-f lavfi -i testsrc=size=320x240:rate=25 -stream_loop -1 -i " + quoted(speech) +
                              " -t 600 -c:v mpeg4 -q:v 5 -ar 48000 -ac 2 -c:a aac -b:a 128k " + quoted(mp4)))
    return false;
  return true;
}

// FFmpeg's libraries: the best audio stream decoded and resampled to 16 kHz
// mono float, the samples kept as ours are. The count, or -1 on failure.
long long ffmpeg_decode(const fs::path& path, std::vector<float>& out) {
  out.clear();
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  long long result = -1;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  const AVCodec* codec = nullptr;
  int stream = -1;
  if (avformat_find_stream_info(fmt, nullptr) < 0) goto done;
  stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0) goto done;
  dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar);
  if (avcodec_open2(dec, codec, nullptr) < 0) goto done;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, 16000, &dec->ch_layout, dec->sample_fmt, dec->sample_rate,
                          0, nullptr) < 0 ||
      swr_init(swr) < 0)
    goto done;
  {
    auto drain = [&](AVFrame* f) {
      const int room = swr_get_out_samples(swr, f ? f->nb_samples : 0);
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(std::max(room, 0)));
      auto* dst = reinterpret_cast<uint8_t*>(out.data() + at);
      const int got = swr_convert(swr, &dst, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                  f ? f->nb_samples : 0);
      out.resize(at + static_cast<std::size_t>(std::max(got, 0)));
    };
    auto receive = [&] {
      while (avcodec_receive_frame(dec, frame) == 0) {
        drain(frame);
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream && avcodec_send_packet(dec, pkt) == 0) receive();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    receive();
    drain(nullptr);
    result = static_cast<long long>(out.size());
  }
done:
  swr_free(&swr);
  avcodec_free_context(&dec);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return result;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Round {
  double ours = 0, ffmpeg = 0, audio_seconds = 0;
};

// One round over the files; the pair of each file alternates its order.
Round run_round(const std::vector<fs::path>& files, int round) {
  Round f;
  std::vector<float> theirs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& p = files[i];
    double t_ours = 0, t_ffmpeg = 0;
    long long n_ffmpeg = -1;
    std::optional<lav::Result<std::vector<float>, lav::audio::AudioError>> decoded;
    auto mine = [&] {
      const auto t0 = Clock::now();
      decoded.emplace(lav::audio::decode_to_16k_mono(p));
      t_ours = seconds(t0, Clock::now());
    };
    auto peer = [&] {
      const auto t0 = Clock::now();
      n_ffmpeg = ffmpeg_decode(p, theirs);
      t_ffmpeg = seconds(t0, Clock::now());
    };
    if ((i + static_cast<std::size_t>(round)) % 2 == 0) {
      mine();
      peer();
    } else {
      peer();
      mine();
    }
    const auto& r = *decoded;
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), r.error().message().c_str());
      std::exit(1);
    }
    const double n_ours = static_cast<double>(r->size());
    // The same sound: lengths within 0.5 % and 50 ms (the resamplers'
    // delays and the decoders' priming differ a little).
    if (n_ffmpeg < 0 || std::fabs(n_ours - static_cast<double>(n_ffmpeg)) > 800 + 0.005 * n_ours) {
      std::fprintf(stderr, "%s: %.0f samples of ours against %lld of FFmpeg's\n", p.c_str(), n_ours, n_ffmpeg);
      std::exit(1);
    }
    f.audio_seconds += n_ours / 16000.0;
    f.ours += t_ours;
    f.ffmpeg += t_ffmpeg;
  }
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("audio-bench-data");
  std::vector<fs::path> notes;
  fs::path mp3, mp4;
  if (!make_files(dir, notes, mp3, mp4)) {
    std::fprintf(stderr, "could not make the benchmark files in %s (needs ffmpeg and espeak-ng)\n", dir.c_str());
    return 1;
  }
  struct Set {
    const char* name;
    std::vector<fs::path> files;
  };
  const Set sets[] = {{"100 Opus voice notes", notes}, {"30-minute MP3", {mp3}}, {"10-minute MP4 video", {mp4}}};
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  av_log_set_level(AV_LOG_ERROR);
  std::printf("%-22s %10s %12s %12s %8s %14s\n", "set", "audio (s)", "ours (s)", "FFmpeg (s)", "ratio", "range");
  for (const auto& s : sets) {
    std::vector<double> ratios, ours, theirs;
    double audio = 0;
    for (int k = 0; k < rounds; ++k) {
      const Round f = run_round(s.files, k);
      ratios.push_back(f.ours / f.ffmpeg);
      ours.push_back(f.ours);
      theirs.push_back(f.ffmpeg);
      audio = f.audio_seconds;
    }
    std::printf("%-22s %10.1f %12.3f %12.3f %8.2f %7.2f-%.2f\n", s.name, audio, median(ours), median(theirs),
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("(medians over %d rounds; each ratio is ours / FFmpeg's libraries, same process)\n", rounds);
  return 0;
}
