// 1,000 range requests of 64 KiB at random offsets of an 8 MiB voice note,
// each over its own connection to the loopback media server, as the player
// asks while it plays and seeks. The file is read once into the media cache
// by a first request, which is not timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/tcp_client.hpp"
#include "shell/media_server.hpp"

namespace fs = std::filesystem;

// Builds a real server around a folder holding one generated file: the state's export path is set
// to that folder before MediaServer::start takes the state and the pool. One untimed request
// checks the whole path, then a loop sends the timed ones from this thread, one after another, so
// each figure is the latency of a request with no other beside it. A failure at any step before
// the figures ends the program with status 1.
int main() {
  constexpr std::size_t kFileBytes = 8u << 20;
  constexpr std::size_t kRangeBytes = 64u << 10;
  constexpr int kRequests = 1000;

  auto tmp = lav::platform::system_temp_dir();
  if (!tmp) return std::fprintf(stderr, "%s\n", tmp.error().text.c_str()), 1;
  const fs::path folder = *tmp / "lavrato-bench-loopback-media";
  if (auto st = lav::create_folders(folder); !st) return std::fprintf(stderr, "%s\n", st.error().text.c_str()), 1;
  // The seed is fixed, so the file's bytes are the same on each run. The offsets are drawn later
  // from this same generator, so a change to kFileBytes changes them as well.
  std::mt19937_64 gen(2024);
  std::string bytes(kFileBytes, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  if (auto st = lav::write_file_atomic(folder / "PTT-1.opus", bytes); !st) {
    return std::fprintf(stderr, "%s\n", st.error().text.c_str()), 1;
  }

  lav::AppState state;
  state.export_path.set(folder);
  lav::BlockingPool pool;
  auto server = lav::shell::MediaServer::start(state, pool);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().text.c_str()), 1;
  const std::string origin = (*server)->origin();
  const std::string target = (*server)->media_address("PTT-1.opus").substr(origin.size());
  const std::string host = origin.substr(7);
  auto ask = [&](std::size_t start) {
    // Both ends of a byte range are inclusive, hence the - 1: start 0 asks for 0-65535, which is
    // 65,536 bytes.
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nRange: bytes=" +
                            std::to_string(start) + "-" + std::to_string(start + kRangeBytes - 1) +
                            "\r\nConnection: close\r\n\r\n";
    auto answer = lav::platform::tcp_exchange("127.0.0.1", (*server)->port(), req);
    // A 200 with the whole file counts as a failure. The answer still carries its headers, so a
    // full range makes it longer than kRangeBytes.
    return answer.ok() && answer->compare(0, 12, "HTTP/1.1 206") == 0 && answer->size() > kRangeBytes;
  };
  if (!ask(0)) return std::fprintf(stderr, "the first request failed\n"), 1;

  // Both bounds can be drawn. The highest start, 8,323,072, ends its range at 8,388,607, the last
  // byte of the file.
  std::uniform_int_distribution<std::size_t> offset(0, kFileBytes - kRangeBytes);
  std::vector<double> micros;
  micros.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    const std::size_t start = offset(gen);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = ask(start);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) return std::fprintf(stderr, "request %d failed\n", i), 1;
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%d range requests of %zu KiB through %s\n", kRequests, kRangeBytes >> 10, origin.c_str());
  // With 1,000 sorted times these are indices 500, 990 and 999.
  std::printf("median %.1f us, 99th percentile %.1f us, slowest %.1f us\n", micros[micros.size() / 2],
              micros[micros.size() * 99 / 100], micros.back());
  // The server goes first, while the state and the pool it was started with are still alive and
  // before its folder is deleted.
  server->reset();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
