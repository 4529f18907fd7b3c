// loose_bench [FILES [ROUNDS]]
// FILES (default 50) short spoken files through the loose-file queue (added,
// queued with one avulsos_degravar, until its "done" event) against a loop
// that loads the same model and transcribes the same files with the engine
// directly, with the same options and an abort flag as the queue's. Rounds
// alternate the two, each first in every other round; the median and minimum of each are reported with the
// queue's overhead in per cent.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/loose_files.hpp"
#include "engine/engine.hpp"
#include "platform/file_system.hpp"
#include "support/bench_support.hpp"
#include "synth_model.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Executor;
using bench::median;
using bench::ms_since;
using bench::run;

namespace {

// Sends the same files down two paths and prints how much longer the queue takes. run_queue builds
// a fresh application for each round, sends it JSON commands through the dispatcher and blocks on
// DoneSink until a finishing event arrives; run_direct calls the engine in a plain loop. The
// sink's flag is set under its mutex and never cleared, so an event that comes before wait() is
// not lost, but each run needs a sink of its own. main makes one model and one spoken file, shared
// by all rounds.
class DoneSink : public lav::EventSink {
 public:
  // The error event ends the wait too, so a failed run does not block; its payload is printed in
  // the round's line like that of a normal end. An event without payload is kept as "null".
  void emit(std::string_view name, std::optional<std::string> payload) override {
    std::lock_guard<std::mutex> l(m_);
    if (name == "avulsos://done" || name == "avulsos://erro") {
      done_ = true;
      last_ = payload.value_or("null");
    }
    cv_.notify_all();
  }
  std::string wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return done_; });
    return last_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string last_;
};

// The callback writes into a local variable by reference, so this relies on the command replying
// before dispatch returns. The arguments must be valid JSON, since the parse result is unwrapped
// without a check.
lav::Reply call(lav::Dispatcher& d, const std::string& name, const std::string& args) {
  lav::Request req;
  req.name = name;
  req.args = lav::json::parse(args).value();
  lav::Reply reply;
  d.dispatch(std::move(req), [&](lav::Reply r) { reply = std::move(r); });
  return reply;
}

// From avulsos_adicionar to the "done" event, in milliseconds.
double run_queue(const std::vector<fs::path>& files, const fs::path& model, std::string* done) {
  lav::AppState state;
  Executor exec;
  lav::Runtime runtime(exec);
  DoneSink sink;
  lav::App app{state, sink, runtime};
  lav::Dispatcher dispatcher(app, lav::command_table());
  state.settings.with([&](lav::Settings& s) { s.model_path = model.string(); });
  // Both texts stay open here and are closed at the call: two files give ids 0,1 and then "]}".
  // Sending the positions as ids relies on a fresh state numbering the files from 0 in the order
  // they are added.
  std::string paths = "{\"paths\":[", ids = "{\"idioma\":\"pt\",\"ids\":[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) paths += ",", ids += ",";
    lav::json::append_escaped(paths, files[i].string());
    ids += std::to_string(i);
  }
  // The clock starts once the application and the arguments are built, so neither is in the
  // figure.
  const auto t = Clock::now();
  call(dispatcher, "avulsos_adicionar", paths + "]}");
  lav::Reply r = call(dispatcher, "avulsos_degravar", ids + "]}");
  // If the command is refused there may be no finishing event to wait for, so the program stops
  // here.
  if (!r.ok) {
    std::fprintf(stderr, "avulsos_degravar: %s\n", r.body.c_str());
    std::exit(1);
  }
  *done = sink.wait();
  // The time is taken before wait_idle, which keeps the locals alive until the runtime has no work
  // left and is not part of the figure.
  const double ms = ms_since(t);
  runtime.wait_idle();
  return ms;
}

double run_direct(const std::vector<fs::path>& files, const fs::path& model, std::size_t* transcribed) {
  const auto t = Clock::now();
  // Loading is inside the timed span; the context is released after the time has been read, so
  // unloading is not.
  auto ctx = lav::engine::load_model(model, true);
  if (!ctx) std::exit(1);
  lav::engine::TranscribeOptions options;
  options.language = "pt";
  auto abort = std::make_shared<std::atomic<bool>>(false);
  std::size_t ok = 0;
  for (const auto& f : files) {
    abort->store(false);
    ok += lav::engine::transcribe_media_file(*ctx, f, options, [](std::int32_t) {}, abort).ok();
  }
  *transcribed = ok;
  return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each round as it ends, even when the output goes to a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int count = argc > 1 ? std::atoi(argv[1]) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("lavrato_loose_bench_" + std::to_string(lav::platform::file_system().process_id()));
  fs::create_directories(dir);
  const fs::path model = dir / "model.bin";
  std::string why;
  if (!lav::synth::write_synthetic_model(model, {}, &why)) {
    std::fprintf(stderr, "model: %s\n", why.c_str());
    return 1;
  }
  const fs::path wav = dir / "speech.wav";
  if (!run("espeak-ng -v pt-br -s 160 -w '" + wav.string() + "' 'Bom dia, aqui é do cartório, tudo certo.'")) {
    std::fprintf(stderr, "espeak-ng failed\n");
    return 1;
  }
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    // The copies differ only in name, so each file costs the engine the same audio.
    files.push_back(dir / ("audio-" + std::to_string(i) + ".wav"));
    fs::copy_file(wav, files.back(), fs::copy_options::overwrite_existing);
  }
  std::printf("%d files of %ju bytes each, synthetic model\n", count, static_cast<std::uintmax_t>(fs::file_size(wav)));
  std::vector<double> direct, queue;
  for (int r = 0; r < rounds; ++r) {
    std::size_t ok = 0;
    std::string done;
    // Which goes first alternates, so neither always finds the caches warm.
    if (r % 2 == 0) {
      direct.push_back(run_direct(files, model, &ok));
      queue.push_back(run_queue(files, model, &done));
    } else {
      queue.push_back(run_queue(files, model, &done));
      direct.push_back(run_direct(files, model, &ok));
    }
    std::printf("round %d: direct %.0f ms (%zu), queue %.0f ms %s\n", r + 1, direct.back(), ok, queue.back(),
                done.c_str());
  }
  // Without rounds both lists are empty, and the median and the minimum would read an element that
  // is not there.
  if (rounds > 0) {
    const double d = median(direct), q = median(queue);
    const double dm = *std::min_element(direct.begin(), direct.end());
    const double qm = *std::min_element(queue.begin(), queue.end());
    // The overhead is relative to the direct time: 200 ms direct and 210 ms queued give +5.0 %,
    // and a negative figure means the queue was faster. For an even number of rounds bench::median
    // takes the upper of the two middle values.
    std::printf("median: direct %.0f ms, queue %.0f ms (%+.1f %%)\n", d, q, 100.0 * (q - d) / d);
    std::printf("minimum: direct %.0f ms, queue %.0f ms (%+.1f %%)\n", dm, qm, 100.0 * (qm - dm) / dm);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
