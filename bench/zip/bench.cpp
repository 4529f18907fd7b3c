// Streams each file entry of the named archives through a 1 MiB buffer (as
// the media copy does) and prints decompressed MB/s per entry, then the peak
// resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "core/zip.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE.zip...\n", argv[0]);
    return 2;
  }
  std::vector<char> buf(1 << 20);
  for (int i = 1; i < argc; ++i) {
    auto z = lav::ZipArchive::open(argv[i]);
    if (!z) {
      std::fprintf(stderr, "%s: %s\n", argv[i], z.error().text.c_str());
      return 1;
    }
    for (const auto& e : z->entries()) {
      if (!e.is_file()) continue;
      auto start = std::chrono::steady_clock::now();
      auto s = z->open_entry(e.index);
      if (!s) {
        std::fprintf(stderr, "%s: %s\n", e.name.c_str(), s.error().text.c_str());
        return 1;
      }
      for (;;) {
        auto r = s->read(buf.data(), buf.size());
        if (!r) {
          std::fprintf(stderr, "%s: %s\n", e.name.c_str(), r.error().text.c_str());
          return 1;
        }
        if (*r == 0) break;
      }
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-24s method %2u  %8.1f MB  %8.1f MB/s\n", argv[i], e.method, e.size / 1e6, e.size / 1e6 / secs);
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %.1f MiB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
