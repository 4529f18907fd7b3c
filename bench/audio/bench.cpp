// Times decode_to_16k_mono and `ffmpeg -i FILE -ac 1 -ar 16000 -f f32le -`
// (to /dev/null) over the same files, side by side in one run.
//
//   audio_bench [FOLDER]
//
// The files are made with ffmpeg and espeak-ng in FOLDER (default
// ./audio-bench-data) the first time and kept for later runs:
//   - 100 Ogg/Opus voice notes of 3 to 60 s, mono, 24 kbit/s;
//   - a 30-minute stereo MP3 at 44.1 kHz, 128 kbit/s;
//   - a 10-minute MP4 video (320x240, MPEG-4 part 2) with AAC stereo at 48 kHz.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

struct Figures {
  double ours = 0, ffmpeg = 0, audio_seconds = 0;
};

// Decodes each file with both programs back to back and adds up the times. A failure on either
// side ends the program, because a sum that misses a file would make the ratio meaningless.
Figures run_set(const std::vector<fs::path>& files) {
  Figures f;
  for (const auto& p : files) {
    const auto t0 = Clock::now();
    auto r = lav::audio::decode_to_16k_mono(p);
    const auto t1 = Clock::now();
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), r.error().message().c_str());
      std::exit(1);
    }
    // The length comes from our own output at 16000 samples per second: 480000 samples count as 30
    // s.
    f.audio_seconds += static_cast<double>(r->size()) / 16000.0;
    // This time includes starting a shell and an ffmpeg process for each file, which weighs more
    // on short notes than on the long files.
    if (!sh("ffmpeg -nostdin -loglevel error -i " + quoted(p) + " -ac 1 -ar 16000 -f f32le - >/dev/null")) {
      std::fprintf(stderr, "ffmpeg failed on %s\n", p.c_str());
      std::exit(1);
    }
    const auto t2 = Clock::now();
    f.ours += std::chrono::duration<double>(t1 - t0).count();
    f.ffmpeg += std::chrono::duration<double>(t2 - t1).count();
  }
  return f;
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
  Figures total;
  std::printf("%-22s %10s %12s %12s %8s\n", "set", "audio (s)", "ours (s)", "ffmpeg (s)", "ratio");
  for (const auto& s : sets) {
    const Figures f = run_set(s.files);
    // A ratio below 1 means that our decoder took less time than ffmpeg.
    std::printf("%-22s %10.1f %12.3f %12.3f %8.2f\n", s.name, f.audio_seconds, f.ours, f.ffmpeg, f.ours / f.ffmpeg);
    total.ours += f.ours;
    total.ffmpeg += f.ffmpeg;
    total.audio_seconds += f.audio_seconds;
  }
  // The total ratio is taken from the summed times, so long sets weigh more. With 1 s against 2 s
  // and 3 s against 3 s it would be 4 / 5 = 0.80, not the mean 0.75.
  std::printf("%-22s %10.1f %12.3f %12.3f %8.2f\n", "total", total.audio_seconds, total.ours, total.ffmpeg,
              total.ours / total.ffmpeg);
  return 0;
}
