// Generates a WhatsApp-like export of 20,000 messages with about 2 GB of
// media in a temporary folder, then times, side by side and twice each:
//   1. the minute writer ("txt") copying, hashing and writing the minute;
//   2. `cp -r` of the media folder followed by `sha256sum` of the copies.
// Usage: lavrato-bench-gerar [work folder] [media MiB]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "lavrato-bench-gerar";
  std::uint64_t media_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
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
  std::printf("export: %zu messages, %d media files, %.1f MiB\n", c.messages.size(), media_index,
              static_cast<double>(written) / (1 << 20));
  run({"sync"});

  double best_gerar = 1e9, best_pair = 1e9;
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(work / "minuta");
    run({"sync"});
    auto t0 = Clock::now();
    auto r = lav::write_minute(c, {}, export_dir, "txt", lav::PageLayout{}, lav::TextStyle{}, lav::Chapter1Options{},
                               work / "minuta");
    double g = seconds_since(t0);
    if (!r) {
      std::fprintf(stderr, "gerar failed: %s\n", r.error().text.c_str());
      return 1;
    }
    fs::remove_all(work / "copia");
    run({"sync"});
    auto t1 = Clock::now();
    run({"cp", "-r", export_dir.string(), (work / "copia").string()});
    std::vector<std::string> sha = {"sha256sum"};
    for (auto& e : fs::directory_iterator(work / "copia")) sha.push_back(e.path().string());
    run(sha, (work / "sums.txt").c_str());
    double p = seconds_since(t1);
    std::printf("round %d: gerar txt %.2f s   cp -r + sha256sum %.2f s   ratio %.2f\n", round + 1, g, p, g / p);
    best_gerar = std::min(best_gerar, g);
    best_pair = std::min(best_pair, p);
  }
  std::printf("best: gerar txt %.2f s   cp -r + sha256sum %.2f s   ratio %.2f (goal <= 1.30)\n", best_gerar, best_pair,
              best_gerar / best_pair);
  fs::remove_all(work);
  return 0;
}
