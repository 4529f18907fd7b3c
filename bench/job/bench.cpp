// job_bench [NOTES [ROUNDS]]
// 1. The transcription job over NOTES (default 200) short voice notes with
//    the synthetic model, from a folder export and from a zipped one, against
//    a loop that loads the same model and transcribes the same files with
//    the engine directly (same options). Rounds alternate the three runs;
//    the median and the minimum of each are reported with the job's overhead
//    in per cent. The job's own file work per item (finding the file, or
//    taking it out of the archive into a private copy and deleting it) is
//    also timed alone, which stays readable on a busy machine.
// 2. The media scheme's handler serving 1,000 range requests of a 4 MiB file
//    from the media cache: median and 99th percentile latency.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "media/media_cache.hpp"
#include "media/media_fetch.hpp"
#include "media/media_scheme.hpp"
#include "media/temp_folders.hpp"
#include "app/transcription.hpp"
#include "core/zip.hpp"
#include "engine/engine.hpp"
#include "support/bench_support.hpp"
#include "synth_model.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Executor;
using bench::median;
using bench::ms_since;
using bench::run;

namespace {

// Lets the calling thread sleep until a job reports its end. emit() may run on another thread than
// wait(), so the mutex covers both fields. done_ is never set back, so one sink serves one job;
// run_job makes a new one for each run.
class DoneSink : public lav::EventSink {
 public:
  void emit(std::string_view name, std::optional<std::string>) override {
    std::lock_guard<std::mutex> l(m_);
    ++events_;
    // Success and failure both release the waiter; if only the success event counted, a failed job
    // would leave wait() blocked for good.
    if (name == "degravacao://done" || name == "degravacao://erro") done_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    // The predicate is tested before sleeping, so an end event that arrives before wait() is
    // called is not lost.
    cv_.wait(l, [&] { return done_; });
  }
  std::size_t events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::size_t events_ = 0;
};

// The names made here are the contract with main(), which copies one file per message under the
// same name. Numbers are padded to at least three digits: 0 gives PTT-000.opus and 1000 gives
// PTT-1000.opus. Author and time are the same for all messages.
lav::Conversation notes_conversation(int n) {
  lav::Conversation c;
  c.participants = {{"ana", "Ana", {}, {}}};
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "PTT-%03d.opus", i);
    c.messages.push_back(lav::Message{*lav::LocalDateTime::from_parts(2024, 3, 5, 10, 0), std::string("ana"),
                                      lav::MediaRef{name, lav::MediaKind::voice_note, std::nullopt, false},
                                      std::nullopt});
  }
  return c;
}

// One job from preparar to its "done" event, in milliseconds.
double run_job(const lav::Conversation& c, const fs::path& origin, const fs::path& model, std::size_t* transcribed) {
  // State, executor, runtime and sink are all local, so no transcripts carry over from an earlier
  // run. app is built from the sink and runtime declared above it.
  lav::AppState state;
  Executor exec;
  lav::Runtime runtime(exec);
  DoneSink sink;
  lav::App app{state, sink, runtime};
  state.conversation.set(c);
  state.export_path.set(origin);
  state.settings.with([&](lav::Settings& s) { s.model_path = model.string(); });
  const auto t = Clock::now();
  auto st = lav::start_transcription(app);
  if (!st) {
    std::fprintf(stderr, "preparar: %s\n", st.error().text.c_str());
    std::exit(1);
  }
  sink.wait();
  // Taken as soon as the end event wakes this thread, so whatever the runtime still does after
  // that event stays out of the figure.
  const double ms = ms_since(t);
  // The event can arrive before the runtime has finished; waiting for idle comes before the
  // transcripts are counted and the locals go out of scope.
  runtime.wait_idle();
  *transcribed = state.transcripts->get().size();
  return ms;
}

// The baseline for run_job. The clock starts before the model is loaded, so loading counts, and
// one context then serves all the files.
double run_direct(const std::vector<fs::path>& files, const fs::path& model, std::size_t* transcribed) {
  const auto t = Clock::now();
  auto ctx = lav::engine::load_model(model, true);
  if (!ctx) std::exit(1);
  const auto options = lav::job_transcribe_options(lav::default_settings());
  std::size_t ok = 0;
  // A file that fails adds 0 and the loop goes on, so failures show up as a lower count beside the
  // time.
  for (const auto& f : files) ok += lav::engine::transcribe_media_file(*ctx, f, options, nullptr).ok();
  *transcribed = ok;
  return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each round appear as it ends even when the output goes to a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int notes = argc > 1 ? std::atoi(argv[1]) : 200;
  // The process id keeps the folders of benches running at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("lavrato_job_bench_" + std::to_string(getpid()));
  const fs::path folder = dir / "export";
  fs::create_directories(folder);
  const fs::path model = dir / "model.bin";
  std::string why;
  if (!lav::synth::write_synthetic_model(model, {}, &why)) {
    std::fprintf(stderr, "model: %s\n", why.c_str());
    return 1;
  }
  const fs::path wav = dir / "speech.wav", opus = dir / "note.opus";
  // The second command reads what the first one wrote; || stops at the first that fails.
  if (!run("espeak-ng -v pt-br -s 160 -w '" + wav.string() + "' 'Bom dia, aqui é do cartório, tudo certo.'") ||
      !run("ffmpeg -y -loglevel error -i '" + wav.string() + "' -c:a libopus -b:a 24k '" + opus.string() + "'")) {
    std::fprintf(stderr, "fixture tools failed\n");
    return 1;
  }
  const lav::Conversation c = notes_conversation(notes);
  std::vector<fs::path> files;
  // All notes are copies of one recording, so every item costs the same to decode. files keeps the
  // order of the messages.
  for (const auto& m : c.messages) {
    files.push_back(folder / m.media()->filename);
    fs::copy_file(opus, files.back(), fs::copy_options::overwrite_existing);
  }
  const fs::path zip = dir / "export.zip";
  // -0 stores the entries without compression, and the cd makes their names bare file names with
  // no folder in front.
  if (!run("cd '" + folder.string() + "' && zip -q -0 '" + zip.string() + "' *.opus")) return 1;
  // Set only after dir was derived from the temporary directory, which itself depends on TMPDIR.
  // The final remove_all then covers these copies too.
  setenv("TMPDIR", dir.c_str(),
         1);  // the job's private copies go under the bench folder

  std::printf("%d voice notes of %ju bytes each, synthetic model\n", notes,
              static_cast<std::uintmax_t>(fs::file_size(opus)));
  std::vector<double> direct, job_folder, job_zip;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  for (int r = 0; r < rounds; ++r) {
    std::size_t a = 0, b = 0, z = 0;
    direct.push_back(run_direct(files, model, &a));
    job_folder.push_back(run_job(c, folder, model, &b));
    job_zip.push_back(run_job(c, zip, model, &z));
    std::printf(
        "round %d: direct %.0f ms (%zu), job folder %.0f ms (%zu), job "
        "zip %.0f ms (%zu)\n",
        r + 1, direct.back(), a, job_folder.back(), b, job_zip.back(), z);
  }
  if (rounds > 0) {
    // Overhead is relative to the direct loop: 2000 ms direct and 2100 ms for the job print as
    // +5.0 %.
    const double d = median(direct), f = median(job_folder), zz = median(job_zip);
    std::printf(
        "median: direct %.0f ms, job folder %.0f ms (%+.1f %%), job "
        "zip %.0f ms (%+.1f %%)\n",
        d, f, 100.0 * (f - d) / d, zz, 100.0 * (zz - d) / d);
    const double dm = *std::min_element(direct.begin(), direct.end());
    const double fm = *std::min_element(job_folder.begin(), job_folder.end());
    const double zm = *std::min_element(job_zip.begin(), job_zip.end());
    std::printf(
        "minimum: direct %.0f ms, job folder %.0f ms (%+.1f %%), job "
        "zip %.0f ms (%+.1f %%)\n",
        dm, fm, 100.0 * (fm - dm) / dm, zm, 100.0 * (zm - dm) / dm);
  }

  // The job's own file work per item, alone.
  {
    double direct_min = 0;
    // With zero rounds the vector is empty and min_element would return end(), which must not be
    // dereferenced; direct_min then stays 0.
    if (rounds > 0) direct_min = *std::min_element(direct.begin(), direct.end());
    auto t = Clock::now();
    std::size_t found = 0;
    for (const auto& m : c.messages) found += lav::media_path_in_folder(folder, m.media()->filename).has_value();
    const double folder_ms = ms_since(t);
    t = Clock::now();
    std::size_t copied = 0;
    for (const auto& m : c.messages) {
      const std::string& name = m.media()->filename;
      // The archive is opened again and its entries scanned from the start for each note, so this
      // cost grows with the number of entries as well as with the bytes copied.
      auto archive = lav::ZipArchive::open(zip);
      if (!archive) return 1;
      for (const auto& e : archive->entries()) {
        if (!archive->check_entry(e.index) || !e.is_file() || !lav::zip_entry_matches(e.name, name)) continue;
        auto stream = archive->open_entry(e.index);
        // The callback hands the entry over piece by piece, so the whole file need not be held in
        // memory here.
        auto out = lav::write_private_file(lav::kMediaTempFolder, lav::plain_components(name),
                                           [&](char* b, std::size_t n) { return stream->read(b, n); });
        if (out) {
          ++copied;
          fs::remove(*out);
        }
        // The first match ends the scan even if the copy failed; such an item is missing from the
        // copied count.
        break;
      }
    }
    const double zip_ms = ms_since(t);
    std::printf(
        "file work alone for %d items: folder lookup %.1f ms (%zu "
        "found), archive copy and delete %.1f ms "
        "(%zu copied); per item %.3f ms and %.3f ms against %.1f ms of "
        "direct transcription\n",
        notes, folder_ms, found, zip_ms, copied, folder_ms / notes, zip_ms / notes, direct_min / notes);
  }

  // The handler over a warm cache.
  const fs::path big = folder / "VID-big.mp4";
  {
    // The inner block closes the stream, and so flushes it, before the size is read and the cache
    // opens the file. The fixed seed gives the same bytes on each run.
    std::ofstream out(big, std::ios::binary);
    std::mt19937 gen(7);
    std::string chunk(1 << 20, '\0');
    for (int i = 0; i < 4; ++i) {
      for (auto& ch : chunk) ch = static_cast<char>(gen());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  // The get() below, whose result is dropped, loads the file once so that the first timed request
  // does not pay for it.
  lav::MediaCache cache(lav::resolve_media);
  const std::uint64_t size = fs::file_size(big);
  (void)cache.get(folder, "VID-big.mp4");
  std::mt19937_64 gen(11);
  std::vector<double> lat, lat_copy;
  std::size_t served = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t start = gen() % size;
    // Both ends of an HTTP range are inclusive, so start + 65535 asks for 65,536 bytes. Near the
    // end the range is cut: with a size of 4,194,304, start 4,190,000 gives end 4,194,303 and
    // 4,304 bytes.
    const std::uint64_t end = std::min(size - 1, start + 65535);
    lav::MediaRequest req{"GET",
                          "http://lavrato-audio.localhost/VID-big.mp4",
                          {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)}}};
    auto t = Clock::now();
    auto resp = lav::serve_media_request(req, folder, cache);
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    std::string body(resp.body());  // what a transport copies out
    // Measured from the same t as lat, so this figure contains the handler's time plus the copy.
    lat_copy.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    served += resp.status == 206 && body.size() == end - start + 1;
  }
  // Takes its vector by value, so sorting leaves the samples alone. The rank is rounded down: of
  // 1000 samples, 0.5 reads index 499 and 0.99 reads index 989. The vector must not be empty.
  auto pct = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  };
  std::printf(
      "handler, 1000 ranges of 64 KiB from a cached 4 MiB file (%zu "
      "served 206): median %.1f us, p99 %.1f us;"
      " with the body copied out: median %.1f us, p99 %.1f us\n",
      served, pct(lat, 0.5), pct(lat, 0.99), pct(lat_copy, 0.5), pct(lat_copy, 0.99));

  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}
