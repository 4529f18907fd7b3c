// Parses a WhatsApp chat text file with our reader and reports the time of
// the parse call alone (the text already in memory), the throughput and the
// peak resident memory of the process; with --digest, writes the message
// count and every 1000th message (date, author, kind, text or file name) for
// pairs.py to hold against the other parser's.
//
//   whatsapp_bench CHAT.txt [--single | --threads N] [--patterns] [--digest FILE] [--stages]
//
// --stages also times two parts of the work on their own, the floor under
// the reader's time on one thread: the check of the whole text's UTF-8 with
// the pass over the bytes that finds the lines, and building the result
// alone (a copy of the conversation read: every message and string
// allocated and written into fresh memory, as the reader does).
//
// --single and --threads N read on that many threads (default: as the
// program does, from the usable processors); --patterns reads every line
// through the regular expressions, as a reference.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/datetime.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/whatsapp.hpp"

namespace {

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The processor time of the process so far, in user and in system mode
// (the system's share is mostly the faulting in of fresh memory).
std::pair<double, double> cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {s(ru.ru_utime), s(ru.ru_stime)};
}

// Tabs, line feeds and backslashes escaped, so that one message is one line.
std::string escaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else
      out.push_back(c);
  }
  return out;
}

bool write_digest(const char* path, const lav::Conversation& conv) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "count\t%zu\n", conv.messages.size());
  for (std::size_t i = 0; i < conv.messages.size(); i += 1000) {
    const lav::Message& m = conv.messages[i];
    std::string kind, body;
    if (const auto* t = std::get_if<lav::TextContent>(&m.content)) {
      kind = "text";
      body = t->text;
    } else if (const auto* s = std::get_if<lav::SystemContent>(&m.content)) {
      kind = "system";
      body = s->text;
    } else {
      const auto& media = std::get<lav::MediaRef>(m.content);
      kind = media.omitted ? "omitted" : "file";
      body = media.filename;
    }
    std::fprintf(f, "%zu\t%s\t%s\t%s\t%s\n", i, lav::format_timestamp(m.timestamp).substr(0, 19).c_str(),
                 escaped(m.author.value_or("")).c_str(), kind.c_str(), escaped(body).c_str());
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CHAT.txt [--single | --threads N] [--patterns] [--digest FILE]\n", argv[0]);
    return 2;
  }
  std::size_t threads = 0;
  bool patterns = false;
  bool stages = false;
  const char* digest = nullptr;
  for (int k = 2; k < argc; ++k) {
    const std::string_view a = argv[k];
    if (a == "--single")
      threads = 1;
    else if (a == "--threads" && k + 1 < argc)
      threads = static_cast<std::size_t>(std::atoi(argv[++k]));
    else if (a == "--patterns")
      patterns = true;
    else if (a == "--stages")
      stages = true;
    else if (a == "--digest" && k + 1 < argc)
      digest = argv[++k];
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[k]);
      return 2;
    }
  }
  auto read = lav::read_file(argv[1], std::size_t{16} << 30);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", argv[1], read.error().text.c_str());
    return 1;
  }
  const std::string text = std::move(read).value();
  const long rss_before = peak_rss_kib();

  const auto cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto parsed = patterns ? lav::parse_whatsapp_by_patterns(text)
                : threads ? lav::parse_whatsapp_in_pieces(text, threads)
                          : lav::parse_whatsapp(text);
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\n", argv[1], lav::describe_whatsapp_fault(parsed.error(), argv[1]).c_str());
    return 1;
  }
  const lav::Conversation conv = std::move(parsed).value();
  const auto t1 = std::chrono::steady_clock::now();
  const auto cpu1 = cpu_seconds();

  const double secs = std::chrono::duration<double>(t1 - t0).count();
  const double mb = static_cast<double>(text.size()) / 1e6;
  const std::string label = patterns ? "lav-pat" : threads ? "lav-" + std::to_string(threads) + "thr" : "lav-auto";
  std::printf("%-8s %8.1f MB  %8zu messages  %6.3f s  %8.1f MB/s  peak RSS %7.1f MB (text loaded: %.1f MB)\n",
              label.c_str(), mb, conv.messages.size(), secs, mb / secs,
              static_cast<double>(peak_rss_kib()) / 1024.0, static_cast<double>(rss_before) / 1024.0);
  std::printf("parse_seconds=%.6f\n", secs);
  std::printf("parse processor time: user %.3f s, system %.3f s\n", cpu1.first - cpu0.first, cpu1.second - cpu0.second);
  if (stages) {
    const auto s0 = std::chrono::steady_clock::now();
    const bool valid = lav::is_valid_utf8(text);
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
      const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
      ++lines;
      pos = end + 1;
    }
    const auto s1 = std::chrono::steady_clock::now();
    const lav::Conversation copy = conv;
    const auto s2 = std::chrono::steady_clock::now();
    std::printf("stages: the UTF-8 check and the lines %.3f s (%zu lines, %s); building the result alone %.3f s "
                "(%zu messages); the rest of the reading %.3f s\n",
                std::chrono::duration<double>(s1 - s0).count(), lines, valid ? "well-formed" : "not well-formed",
                std::chrono::duration<double>(s2 - s1).count(), copy.messages.size(),
                secs - std::chrono::duration<double>(s2 - s0).count());
  }
  if (digest && !write_digest(digest, conv)) {
    std::perror(digest);
    return 1;
  }
  return 0;
}
