// Generates a WhatsApp-like export of 20,000 messages with about 2 GB of
// media in a temporary folder, then times in pairs, their order alternating:
//   A. the minute writer ("txt") copying, hashing and writing the minute;
//   B. `cp -r` of the media folder followed by one `openssl dgst -sha256`
//      over the copies (OpenSSL's SHA-256, as ours).
// Warm pairs first, then cold ones (the export's files evicted from the
// page cache before each side). The digests of both sides are compared.
// Prints each pair's ratio A/B and the median with its range.
// Usage: lavrato-bench-gerar [work folder] [media MiB] [pairs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "minute/minute.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int run(std::vector<std::string> args, const char* out_file = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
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
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  while (size > 0) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    std::uint64_t n = std::min<std::uint64_t>(size, buf.size() * 8);
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Drops the files under `dir` from the page cache (written back first).
void evict(const fs::path& dir) {
  run({"sync"});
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

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "lavrato-bench-gerar";
  std::uint64_t media_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 5;
  fs::remove_all(work);
  fs::path export_dir = work / "export";
  fs::create_directories(export_dir);

  // 20,000 messages: 2,000 media files (40 videos, 1,960 voice notes and
  // images) and 18,000 texts.
  lav::Conversation c;
  c.participants = {{"ana", "Ana", {}, {}}, {"bruno", "Bruno", {}, {}}};
  const std::uint64_t total = media_mib << 20;
  const std::uint64_t video_bytes = total * 3 / 4 / 40;
  const std::uint64_t small_bytes = total / 4 / 1960;
  std::uint64_t written = 0;
  int media_index = 0;
  for (int i = 0; i < 20000; ++i) {
    auto t = *lav::LocalDateTime::from_parts(2024, 1 + (i / 2000) % 12, 1 + (i / 100) % 28, (i / 60) % 24, i % 60);
    std::string author = i % 2 ? "ana" : "bruno";
    if (i % 10 == 0) {
      int k = media_index++;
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
      write_random(export_dir / name, size, static_cast<std::uint64_t>(k));
      written += size;
      c.messages.push_back({t, author, lav::MediaRef{name, kind, std::nullopt, false}, std::nullopt});
    } else {
      c.messages.push_back({t, author, lav::TextContent{"mensagem número " + std::to_string(i)}, std::nullopt});
    }
  }
  std::printf("export: %zu messages, %d media files, %.1f MiB; %d warm and %d cold pairs\n", c.messages.size(),
              media_index, static_cast<double>(written) / (1 << 20), pairs, pairs);
  run({"sync"});

  auto ours = [&](bool cold) {
    fs::remove_all(work / "minuta");
    if (cold) evict(export_dir); else run({"sync"});
    auto t0 = Clock::now();
    auto r = lav::write_minute(c, {}, export_dir, "txt", lav::PageLayout{}, lav::TextStyle{}, lav::Chapter1Options{},
                               work / "minuta");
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
