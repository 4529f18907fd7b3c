// Times the DOCX and PDF minute writers on a large generated conversation.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "minute/docx.hpp"
#include "minute/minute.hpp"
#include "minute/pdf.hpp"
#include "minute/chapters.hpp"
#include "minute/manifest.hpp"

namespace fs = std::filesystem;
using namespace lav;

namespace {

constexpr int kMessages = 20000;
constexpr int kPhotos = 300;

Conversation make_conversation() {
  Conversation c;
  c.participants = {{"Ana", "Ana", std::nullopt, "Ana"}, {"Bruno", "Bruno", std::nullopt, "Bruno"}};
  auto day0 = *LocalDateTime::from_parts(2024, 3, 1, 8, 0, 0);
  for (int i = 0; i < kMessages; ++i) {
    Message m;
    m.timestamp = day0;
    m.timestamp.days += i / 400;
    m.timestamp.nanos = std::int64_t{i % 400} * 60'000'000'000LL % (24LL * 3600 * 1'000'000'000LL);
    m.author = i % 2 ? "Ana" : "Bruno";
    const int photo = i * kPhotos / kMessages;
    if (i % (kMessages / kPhotos) == 0 && photo < kPhotos) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG-%04d.jpg", photo + 1);
      m.content = MediaRef{name, MediaKind::image, std::nullopt, false};
    } else {
      m.content = TextContent{"Mensagem número " + std::to_string(i) + " com algum texto de exemplo, “aspas” e acentuação."};
    }
    c.messages.push_back(std::move(m));
  }
  return c;
}

double run_child(const char* what, const std::function<bool()>& body) {
  auto t0 = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = body();
    struct rusage self, kids;
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &kids);  // LibreOffice runs as a child
    const long peak = std::max(self.ru_maxrss, kids.ru_maxrss);
    std::printf("%-28s peak RSS %7.1f MiB  %s\n", what, peak / 1024.0, ok ? "ok" : "FAILED");
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-28s %8.2f s\n", what, s);
  return s;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/lav_bench_docpdf_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path acervo = dir / "acervo";
  fs::create_directories(acervo);
  const std::string make = "ffmpeg -loglevel error -f lavfi -i testsrc=size=1600x1200:rate=25 -frames:v " +
                           std::to_string(kPhotos) + " -q:v 4 '" + (acervo / "IMG-%04d.jpg").string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  const Conversation conv = make_conversation();
  ImageList images = collect_images(conv);
  std::vector<MediaCopy> copies;
  for (const std::string& n : images.names()) copies.push_back({n, acervo / n});
  Chapter1Options options;
  Chapter chapter1 = build_chapter1(conv, {}, images, options);
  auto manifest = build_manifest(copies);
  if (!manifest) return 1;
  std::string ch3_text = chapter3_text(*manifest, false, false);
  std::vector<Paragraph> ch3 = chapter3_runs(*manifest, false, false);
  PageLayout layout;
  TextStyle style{"Liberation Serif", 12, true, false, false, true, false, false};
  MinuteContent content{conv, images, chapter1, copies, *manifest, ch3_text, ch3, layout, style, options, dir};
  std::uintmax_t photo_bytes = 0;
  for (auto& c : copies) photo_bytes += fs::file_size(c.path);
  std::printf("%d messages, %d photos (%.1f MiB of JPEG)\n", kMessages, kPhotos, photo_bytes / 1048576.0);

  run_child("DOCX (write_minute_docx)", [&] { return write_minute_docx(content).ok(); });
  run_child("PDF (write_minute_pdf)", [&] { return write_minute_pdf(content).ok(); });
  std::printf("minuta.docx %.1f MiB, minuta.pdf %.1f MiB\n", fs::file_size(dir / "minuta.docx") / 1048576.0,
              fs::file_size(dir / "minuta.pdf") / 1048576.0);
  if (std::system("command -v soffice >/dev/null 2>&1") == 0) {
    const std::string lo = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                           "' soffice --headless --convert-to pdf --outdir lo minuta.docx >/dev/null 2>&1";
    run_child("LibreOffice DOCX -> PDF", [&] { return std::system(lo.c_str()) == 0; });
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
