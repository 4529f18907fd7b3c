// Parses a Telegram "result.json" with parse_telegram and reports the time of
// the parse alone, the throughput and the peak resident memory of the process.
// With --json-only it times the generic JSON reading alone, the part of the
// work that parse_telegram does not control.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/telegram.hpp"

namespace {

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s result.json [--json-only]\n", argv[0]);
    return 2;
  }
  const bool json_only = argc > 2 && std::string(argv[2]) == "--json-only";
  auto read = lav::read_file(argv[1], std::size_t{16} << 30);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", argv[1], read.error().text.c_str());
    return 1;
  }
  const std::string text = std::move(read).value();
  const long rss_before = peak_rss_kib();

  if (json_only) {
    const auto t0 = std::chrono::steady_clock::now();
    auto value = lav::json::parse(text);
    const auto t1 = std::chrono::steady_clock::now();
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("%8.1f MB  json::parse only %s  %6.3f s  %7.1f MB/s  peak RSS %7.1f MB\n", mb, value ? "ok" : "failed",
                secs, mb / secs, static_cast<double>(peak_rss_kib()) / 1024.0);
    return 0;
  }

  const auto t0 = std::chrono::steady_clock::now();
  auto conv = lav::parse_telegram(text);
  const auto t1 = std::chrono::steady_clock::now();
  if (!conv) {
    std::fprintf(stderr, "%s\n", lav::describe_telegram_error(conv.error()).c_str());
    return 1;
  }

  const double secs = std::chrono::duration<double>(t1 - t0).count();
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf(
      "%8.1f MB  %8zu messages  %3zu participants  %6.3f s  %7.1f MB/s  peak RSS %7.1f MB (text loaded: %.1f MB)\n", mb,
      conv->messages.size(), conv->participants.size(), secs, mb / secs, static_cast<double>(peak_rss_kib()) / 1024.0,
      static_cast<double>(rss_before) / 1024.0);
  return 0;
}
