#pragma once
// Memory checks of the test suites: the growth of a piece of work's peak
// resident memory, measured in a child process from its own counters, and
// a small archive whose one entry expands far beyond what memory should be
// spent on it.
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testsupport/sanitizers.hpp"

namespace lav::test {

// How far the peak resident memory grew while `work` ran, in bytes, or -1
// when the child failed. The work runs in a forked child process (which
// starts with no other thread than its own), so that its peak is its own.
inline long long peak_memory_growth(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    work();
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    long long grew = (static_cast<long long>(after.ru_maxrss) - before.ru_maxrss) * 1024;  // ru_maxrss is in KiB
    const bool sent = ::write(fds[1], &grew, sizeof grew) == static_cast<ssize_t>(sizeof grew);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  long long grew = -1;
  if (::read(fds[0], &grew, sizeof grew) != static_cast<ssize_t>(sizeof grew)) grew = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grew : -1;
}

// A JSON document of at least `size` bytes: `head`, then element 0, 1, ...
// separated by commas, then `tail`.
inline std::string json_of_size(std::string head, std::size_t size, const std::function<std::string(int)>& element,
                                const std::string& tail = "]}") {
  for (int n = 0; head.size() < size; ++n) head += (n ? "," : "") + element(n);
  return head + tail;
}

// Expects `read` of the text (false when it fails) to grow the peak
// resident memory by at most `multiple` times the text's size. Under
// AddressSanitizer, whose shadow memory and quarantine grow with every
// allocation, the ratio says nothing and the check is skipped.
inline void expect_read_within(std::size_t multiple, const std::string& text,
                               const std::function<bool(const std::string&)>& read) {
  if (testsupport::kUnderAddressSanitizer) GTEST_SKIP() << "peak memory under AddressSanitizer is not the program's own";
  const long long grew = peak_memory_growth([&] {
    if (!read(text)) std::_Exit(3);
  });
  ASSERT_GE(grew, 0);
  EXPECT_LE(grew, static_cast<long long>(multiple * text.size())) << grew << " bytes for " << text.size();
}

// What the bomb entry expands to: 300 MiB of zero bytes.
inline constexpr std::uint64_t kBombExpandedSize = std::uint64_t{300} << 20;

// Writes a ZIP archive of a few hundred bytes whose one entry, `name` (at most 16
// bytes), holds kBombExpandedSize zero bytes compressed with bzip2, its true
// size and CRC-32 declared. Answers the archive's size.
inline std::uint64_t write_zip_bomb(const std::filesystem::path& path, const std::string& name) {
  // bzip2 of 300 MiB of zeros: six whole blocks of 32 bytes and a last one.
  static const char* const kBzip2Hex =
      "425a6839"
      "3141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a8097"
      "3141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a8097"
      "3141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a8097"
      "3141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a8097"
      "3141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a8097"
      "3141592653590e09e2df015f8e4000c0000008200030804d4642a025a90a8097"
      "314159265359a2756ee7012c124004c00000010008200030cc0529a622052362440a478bb9229c28482aea7b8780";
  constexpr std::uint32_t kCrc = 0x6dfb08c4;
  std::string data;
  for (const char* p = kBzip2Hex; p[0] && p[1]; p += 2) data += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));

  std::string out;
  auto u16 = [&](std::uint32_t v) { out += static_cast<char>(v & 0xff), out += static_cast<char>((v >> 8) & 0xff); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  const auto size = static_cast<std::uint32_t>(kBombExpandedSize);
  const auto nlen = static_cast<std::uint32_t>(name.size());
  // Local header: version 4.6, no flags, bzip2 (12), a fixed time and date.
  u32(0x04034b50), u16(46), u16(0), u16(12), u16(0), u16(0x5821);
  u32(kCrc), u32(static_cast<std::uint32_t>(data.size())), u32(size), u16(nlen), u16(0);
  out += name;
  out += data;
  const auto central = static_cast<std::uint32_t>(out.size());
  u32(0x02014b50), u16(0x031e), u16(46), u16(0), u16(12), u16(0), u16(0x5821);
  u32(kCrc), u32(static_cast<std::uint32_t>(data.size())), u32(size), u16(nlen), u16(0), u16(0);
  u16(0), u16(0), u32(0100644u << 16), u32(0);
  out += name;
  const auto central_size = static_cast<std::uint32_t>(out.size()) - central;
  u32(0x06054b50), u16(0), u16(0), u16(1), u16(1), u32(central_size), u32(central), u16(0);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
  return out.size();
}

}  // namespace lav::test
