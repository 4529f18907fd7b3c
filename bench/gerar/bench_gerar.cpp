// Generates a WhatsApp-like export of 20,000 messages with about 2 GB of
// media in a temporary folder, then times in pairs, their order alternating:
//   A. the minute writer ("txt") copying, hashing and writing the minute;
//   B. `cp -r` of the media folder followed by one `openssl dgst -sha256`
//      over the copies (OpenSSL's SHA-256, as ours).
// Warm pairs first, then cold ones (the page cache dropped before each
// side, `echo 3 > /proc/sys/vm/drop_caches`, when run as root; else the
// export's files evicted). Our side reads every copy back from the disk
// for its digest, as the peer's openssl does. The digests of both sides
// are compared. Prints each pair's ratio A/B and the median with its range.
//
// With --pdf the export's images are real photos (JPEG noise made by
// ffmpeg, about the size of the other small media) and the pairs are the
// PDF minute against the text minute of the same export, each in a process
// of its own for its peak memory (the copies included in both). Then the
// PDF of a quarter of the export against the PDF of the whole, in turns:
// linear work gives about 4. The PDF is checked to hold every photo and
// the last message.
// Run it pinned (taskset -c 0-3) to compare like with like.
// Usage: lavrato-bench-gerar [work folder] [media MiB] [pairs] [--pdf]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "minute/minute.hpp"
#include "support/bench_support.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts a program without a shell and waits for it. The result is 0 on success, the error number
// if it could not be started, its exit status, or 1 if a signal ended it.
int run(std::vector<std::string> args, const char* out_file = nullptr) {
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which this function owns and must not change until
  // the spawn is done; the list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The file is opened as descriptor 1 in the child only, so this program's own output still goes
  // where it did.
  if (out_file) posix_spawn_file_actions_addopen(&fa, 1, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return rc;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void write_random(const fs::path& p, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> buf(1 << 17);
  // The shifts and XORs below can never leave a state of zero, so the added 1 is what makes seed 0
  // work. Different seeds give the files different contents, and a given seed repeats the same
  // bytes.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  while (size > 0) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // The buffer holds 2^17 words of 8 bytes, 1 MiB. A file of 1.5 MiB takes one full buffer and
    // half of a second one; size 0 leaves an empty file.
    std::uint64_t n = std::min<std::uint64_t>(size, buf.size() * 8);
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Drops the files under `dir` from the page cache (written back first):
// as root the whole cache, as both sides then find it, else the files of
// the export one by one.
void evict(const fs::path& dir) {
  run({"sync"});
  if (std::ofstream drop("/proc/sys/vm/drop_caches"); drop && (drop << "3\n").flush()) return;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    int fd = ::open(e.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// name -> digest, from the minute's manifest lines "NAME (HASH SHA256: HEX - N bytes);".
std::map<std::string, std::string> minute_digests(const fs::path& minute) {
  std::map<std::string, std::string> out;
  std::istringstream in(slurp(minute));
  std::string line;
  const std::string mark = " (HASH SHA256: ";
  while (std::getline(in, line)) {
    auto at = line.find(mark);
    if (at == std::string::npos) continue;
    auto start = line.rfind(") ", at);
    std::string name = line.substr(start == std::string::npos ? 0 : start + 2, at - (start == std::string::npos ? 0 : start + 2));
    out[name] = line.substr(at + mark.size(), 64);
  }
  return out;
}

// name -> digest, from openssl's "SHA2-256(PATH)= HEX" lines.
std::map<std::string, std::string> openssl_digests(const fs::path& sums) {
  std::map<std::string, std::string> out;
  std::istringstream in(slurp(sums));
  std::string line;
  while (std::getline(in, line)) {
    auto open = line.find('('), close = line.rfind(")= ");
    if (open == std::string::npos || close == std::string::npos) continue;
    out[fs::path(line.substr(open + 1, close - open - 1)).filename().string()] = line.substr(close + 3);
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string range_of(const std::vector<double>& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f-%.2f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return buf;
}

// The generated export: its conversation, its media count and bytes, and
// its largest photo.
struct Export {
  lav::Conversation conversation;
  int media = 0;
  std::uint64_t bytes = 0;
  std::uint64_t largest_photo = 0;
};

constexpr int kPhotoKinds = 16;

// `messages` messages, one in ten a medium: one medium in fifty a video
// (three quarters of the bytes between them), the others voice notes and
// images in turn. The images are random bytes, or, with `photos`, JPEG
// photos from `photo_dir` (kPhotoKinds of them, taken in turn).
Export make_export(const fs::path& dir, int messages, std::uint64_t media_mib, const fs::path* photo_dir) {
  fs::create_directories(dir);
  Export e;
  lav::Conversation& c = e.conversation;
  c.participants = {{"ana", "Ana", {}, {}}, {"bruno", "Bruno", {}, {}}};
  const int media = messages / 10;
  const int videos = std::max(1, media / 50);
  const std::uint64_t total = media_mib << 20;
  const std::uint64_t video_bytes = total * 3 / 4 / static_cast<std::uint64_t>(videos);
  const std::uint64_t small_bytes = total / 4 / static_cast<std::uint64_t>(media - videos);
  for (int i = 0; i < messages; ++i) {
    auto t = *lav::LocalDateTime::from_parts(2024, 1 + (i / 2000) % 12, 1 + (i / 100) % 28, (i / 60) % 24, i % 60);
    std::string author = i % 2 ? "ana" : "bruno";
    if (i % 10 == 0) {
      int k = e.media++;
      std::string name;
      lav::MediaKind kind;
      std::uint64_t size;
      if (k % 50 == 0) {
        name = "VID-" + std::to_string(k) + ".mp4", kind = lav::MediaKind::video, size = video_bytes;
      } else if (k % 2) {
        name = "PTT-" + std::to_string(k) + ".opus", kind = lav::MediaKind::voice_note, size = small_bytes;
      } else {
        name = "IMG-" + std::to_string(k) + ".jpg", kind = lav::MediaKind::image, size = small_bytes;
      }
      if (kind == lav::MediaKind::image && photo_dir) {
        const fs::path photo = *photo_dir / ("photo-" + std::to_string(k / 2 % kPhotoKinds + 1) + ".jpg");
        fs::copy_file(photo, dir / name, fs::copy_options::overwrite_existing);
        size = fs::file_size(photo);
        e.largest_photo = std::max<std::uint64_t>(e.largest_photo, size);
      } else {
        write_random(dir / name, size, static_cast<std::uint64_t>(k));
      }
      e.bytes += size;
      c.messages.push_back({t, author, lav::MediaRef{name, kind, std::nullopt, false}, std::nullopt});
    } else {
      c.messages.push_back({t, author, lav::TextContent{"mensagem número " + std::to_string(i)}, std::nullopt});
    }
  }
  return e;
}

lav::Result<fs::path> minute_of(const Export& e, const fs::path& export_dir, const char* formato, const fs::path& out) {
  return lav::write_minute(e.conversation, {}, export_dir, formato, lav::PageLayout{}, lav::TextStyle{},
                           lav::Chapter1Options{}, out);
}

// Runs `body` in a child process; its wall time, and its peak resident
// memory in MiB.
std::pair<double, double> in_child(const std::function<bool()>& body) {
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(body() ? 0 : 1);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  const double s = seconds_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the minute failed\n");
    std::exit(1);
  }
  return {s, static_cast<double>(ru.ru_maxrss) / 1024.0};
}

// Every photo and the last message are in the PDF.
bool pdf_holds_all(const fs::path& pdf, int photos, int messages) {
  const std::string list = bench::capture("pdfimages -list '" + pdf.string() + "' 2>/dev/null | tail -n +3 | wc -l");
  const int images = std::atoi(list.c_str());
  const std::string text = bench::capture("pdftotext '" + pdf.string() + "' - 2>/dev/null");
  const std::string last = "mensagem número " + std::to_string(messages - 1);
  const bool ok = images == photos && text.find(last) != std::string::npos;
  if (!ok) std::fprintf(stderr, "%s: %d images of %d, or the last message missing\n", pdf.c_str(), images, photos);
  return ok;
}

// The PDF minute against the text minute of the same export with photos,
// then the growth of the PDF's time from a quarter of the export to all of it.
int pdf_pairs(const fs::path& work, std::uint64_t media_mib, int pairs) {
  const fs::path photos = work / "photos";
  fs::create_directories(photos);
  const std::string make = "ffmpeg -loglevel error -f lavfi -i 'nullsrc=s=720x540,geq=random(1)*255:random(1)*255:"
                           "random(1)*255' -frames:v " + std::to_string(kPhotoKinds) + " -q:v 7 '" +
                           (photos / "photo-%d.jpg").string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  const fs::path whole_dir = work / "export", quarter_dir = work / "export-quarter";
  const Export whole = make_export(whole_dir, 20000, media_mib, &photos);
  const Export quarter = make_export(quarter_dir, 5000, media_mib / 4, &photos);
  int images = 0;
  for (const auto& m : whole.conversation.messages)
    if (const auto* r = m.media(); r && r->kind == lav::MediaKind::image) ++images;
  std::printf("export: %zu messages, %d media files (%d photos, the largest %.0f KiB), %.1f MiB; %d pairs\n",
              whole.conversation.messages.size(), whole.media, images, static_cast<double>(whole.largest_photo) / 1024,
              static_cast<double>(whole.bytes) / (1 << 20), pairs);
  run({"sync"});

  auto minute = [&](const Export& e, const fs::path& dir, const char* formato, const fs::path& out) {
    fs::remove_all(out);
    run({"sync"});
    return in_child([&] { return minute_of(e, dir, formato, out).ok(); });
  };
  std::vector<double> ratios, txt_s, pdf_s, txt_peak, pdf_peak;
  for (int i = 0; i < pairs; ++i) {
    std::pair<double, double> a, b;
    if (i % 2 == 0) {
      a = minute(whole, whole_dir, "pdf", work / "minuta-pdf");
      b = minute(whole, whole_dir, "txt", work / "minuta-txt");
    } else {
      b = minute(whole, whole_dir, "txt", work / "minuta-txt");
      a = minute(whole, whole_dir, "pdf", work / "minuta-pdf");
    }
    if (i == 0 && !pdf_holds_all(work / "minuta-pdf" / "minuta.pdf", images, 20000)) return 1;
    pdf_s.push_back(a.first), txt_s.push_back(b.first), ratios.push_back(a.first / b.first);
    pdf_peak.push_back(a.second), txt_peak.push_back(b.second);
    std::printf("pair %d: pdf %.2f s (peak %.0f MiB)   txt %.2f s (peak %.0f MiB)   ratio %.2f\n", i + 1, a.first,
                a.second, b.first, b.second, a.first / b.first);
  }
  const double largest_mib = static_cast<double>(whole.largest_photo) / (1 << 20);
  const auto pdf_bytes = fs::file_size(work / "minuta-pdf" / "minuta.pdf");
  std::printf("minuta.pdf %.1f MiB\n", static_cast<double>(pdf_bytes) / (1 << 20));
  std::printf("pdf over txt: median ratio %.2f (range %s); pdf median %.2f s, txt median %.2f s\n", median(ratios),
              range_of(ratios).c_str(), median(pdf_s), median(txt_s));
  std::printf("peak: pdf median %.0f MiB, txt median %.0f MiB + 2 x the largest photo (%.2f MiB) = %.0f MiB\n",
              median(pdf_peak), median(txt_peak), largest_mib, median(txt_peak) + 2 * largest_mib);

  std::vector<double> growth;
  for (int i = 0; i < pairs; ++i) {
    const double small = minute(quarter, quarter_dir, "pdf", work / "minuta-quarter").first;
    const double large = minute(whole, whole_dir, "pdf", work / "minuta-pdf").first;
    growth.push_back(large / small);
    std::printf("growth %d: a quarter %.2f s, all %.2f s, ratio %.2f\n", i + 1, small, large, large / small);
  }
  std::printf("pdf growth for 4x the export: median %.2f (range %s; linear gives about 4)\n", median(growth),
              range_of(growth).c_str());
  fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool pdf = std::find(args.begin(), args.end(), "--pdf") != args.end();
  args.erase(std::remove(args.begin(), args.end(), "--pdf"), args.end());
  fs::path work = args.size() > 0 ? fs::path(args[0]) : fs::temp_directory_path() / "lavrato-bench-gerar";
  std::uint64_t media_mib = args.size() > 1 ? std::strtoull(args[1].c_str(), nullptr, 10) : 2048;
  const int pairs = args.size() > 2 ? std::atoi(args[2].c_str()) : 5;
  fs::remove_all(work);
  if (pdf) return pdf_pairs(work, media_mib, pairs);
  fs::path export_dir = work / "export";

  // 20,000 messages: 2,000 media files (40 videos, 1,960 voice notes and
  // images) and 18,000 texts.
  const Export e = make_export(export_dir, 20000, media_mib, nullptr);
  const lav::Conversation& c = e.conversation;
  const int media_index = e.media;
  std::printf("export: %zu messages, %d media files, %.1f MiB; %d warm and %d cold pairs\n", c.messages.size(),
              media_index, static_cast<double>(e.bytes) / (1 << 20), pairs, pairs);
  run({"sync"});

  auto ours = [&](bool cold) {
    fs::remove_all(work / "minuta");
    if (cold) evict(export_dir); else run({"sync"});
    auto t0 = Clock::now();
    auto r = minute_of(e, export_dir, "txt", work / "minuta");
    double s = seconds_since(t0);
    if (!r) {
      std::fprintf(stderr, "gerar failed: %s\n", r.error().text.c_str());
      std::exit(1);
    }
    return s;
  };
  auto peer = [&](bool cold) {
    fs::remove_all(work / "copia");
    if (cold) evict(export_dir); else run({"sync"});
    auto t0 = Clock::now();
    run({"cp", "-r", export_dir.string(), (work / "copia").string()});
    std::vector<std::string> sha = {"openssl", "dgst", "-sha256"};
    for (auto& e : fs::directory_iterator(work / "copia")) sha.push_back(e.path().string());
    run(sha, (work / "sums.txt").c_str());
    return seconds_since(t0);
  };

  bool checked = false;
  for (bool cold : {false, true}) {
    std::vector<double> ratios, a_times, b_times;
    for (int i = 0; i < pairs; ++i) {
      double a, b;
      if (i % 2 == 0) {
        a = ours(cold);
        b = peer(cold);
      } else {
        b = peer(cold);
        a = ours(cold);
      }
      if (!checked) {
        auto mine = minute_digests(work / "minuta" / "minuta.txt");
        auto theirs = openssl_digests(work / "sums.txt");
        if (mine != theirs || mine.size() != static_cast<std::size_t>(media_index)) {
          std::fprintf(stderr, "the digests differ: %zu of ours, %zu of openssl\n", mine.size(), theirs.size());
          return 1;
        }
        std::printf("digests: all %zu agree with openssl's\n", mine.size());
        checked = true;
      }
      a_times.push_back(a);
      b_times.push_back(b);
      ratios.push_back(a / b);
      std::printf("%s pair %d: gerar txt %.2f s   cp -r + openssl dgst %.2f s   ratio %.2f\n", cold ? "cold" : "warm",
                  i + 1, a, b, a / b);
    }
    std::printf("%s: gerar txt median %.2f s, peer median %.2f s, median ratio %.2f (range %.2f-%.2f)\n",
                cold ? "cold" : "warm", median(a_times), median(b_times), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
  fs::remove_all(work);
  return 0;
}
