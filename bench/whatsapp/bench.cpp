// Parses a WhatsApp chat text file with our reader (on its automatic number
// of threads, or on one with --single) and reports the time of the parse
// alone, the throughput and the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/whatsapp.hpp"

namespace {

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CHAT.txt [--single]\n", argv[0]);
    return 2;
  }
  const bool single = argc > 2 && std::string_view(argv[2]) == "--single";
  auto read = lav::read_file(argv[1], std::size_t{16} << 30);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", argv[1], read.error().text.c_str());
    return 1;
  }
  const std::string text = std::move(read).value();
  const long rss_before = peak_rss_kib();

  const auto t0 = std::chrono::steady_clock::now();
  auto parsed = single ? lav::parse_whatsapp_in_pieces(text, 1) : lav::parse_whatsapp(text);
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\n", argv[1], lav::describe_whatsapp_fault(parsed.error(), argv[1]).c_str());
    return 1;
  }
  const lav::Conversation conv = std::move(parsed).value();
  const auto t1 = std::chrono::steady_clock::now();

  const double secs = std::chrono::duration<double>(t1 - t0).count();
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%-8s %8.1f MB  %8zu messages  %6.3f s  %8.1f MB/s  peak RSS %7.1f MB (text loaded: %.1f MB)\n",
              single ? "lav-1thr" : "lavrato", mb,
              conv.messages.size(), secs, mb / secs, static_cast<double>(peak_rss_kib()) / 1024.0,
              static_cast<double>(rss_before) / 1024.0);
  return 0;
}
