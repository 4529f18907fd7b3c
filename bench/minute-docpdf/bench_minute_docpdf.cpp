// Times the whole minute (the media copied and hashed into "acervo", the
// figures probed, the document written) as DOCX and as PDF on a large
// generated conversation with photos, each in a process of its own, and
// compares the PDF with the strongest peer here for the same document:
// LibreOffice laying out our DOCX into a PDF, a whole process as well. The
// pairs alternate their order; both PDFs are checked to hold every photo
// and the last message. DOCX has no peer on this machine: its time is
// given as it is.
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
#include <vector>

#include "minute/docx.hpp"
#include "minute/minute.hpp"
#include "minute/pdf.hpp"
#include "minute/chapters.hpp"
#include "minute/manifest.hpp"
#include "support/bench_support.hpp"

namespace fs = std::filesystem;
using namespace lav;

namespace {

// Generates the photos with ffmpeg and the conversation in memory, then runs each piece of work
// through run_child, which forks, lets the child print its peak memory and measures the elapsed
// time in the parent. The children leave their documents on disk, and that is how results reach
// the parent and the next step. The DOCX rounds must come first, because LibreOffice converts the
// minuta.docx that the last of them left behind. The contents of the PDFs are checked before the
// medians are printed.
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
    // The time of day is replaced by one minute per message, starting at midnight, with 400
    // messages to a day: message 401 falls on 2 March at 00:01. The timestamps therefore keep
    // rising over 50 days.
    m.timestamp.nanos = std::int64_t{i % 400} * 60'000'000'000LL % (24LL * 3600 * 1'000'000'000LL);
    m.author = i % 2 ? "Ana" : "Bruno";
    // The integer division makes every 66th message a photo, and the index is rounded down:
    // message 132 gives 1, so IMG-0002.jpg. Messages 0 and 66 both give 0; in all, 304 photo
    // messages use the 300 names. The + 1 below matches ffmpeg, which numbers its images from 1.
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

// The output is flushed before the fork, or text still in the buffer would be printed by both
// processes. The time covers the fork, the body and the child's exit.
double run_child(const char* what, const std::function<bool()>& body) {
  auto t0 = std::chrono::steady_clock::now();
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = body();
    struct rusage self, kids;
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &kids);  // LibreOffice runs as a child
    // The figure for the children is that of the largest one, not a sum, so the greater of the two
    // is the peak of a single process. Linux gives it in KiB.
    const long peak = std::max(self.ru_maxrss, kids.ru_maxrss);
    std::printf("%-28s peak RSS %7.1f MiB  %s\n", what, peak / 1024.0, ok ? "ok" : "FAILED");
    std::fflush(stdout);
    // _Exit skips the destructors and exit handlers the child inherited from the parent; it does
    // not flush either, hence the fflush above.
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-28s %8.2f s\n", what, s);
  return s;
}

// Every photo and the last message are in the PDF.
bool pdf_holds_all(const fs::path& pdf) {
  // The list starts with two heading lines, which tail drops, so wc counts one line per image.
  const std::string images = bench::capture("pdfimages -list '" + pdf.string() + "' 2>/dev/null | tail -n +3 | wc -l");
  const std::string text = bench::capture("pdftotext '" + pdf.string() + "' - 2>/dev/null");
  // The last message has to be a text for this search to work: 19999 % 66 is 1, so it is. Check
  // this again when changing kMessages or kPhotos.
  const bool ok = std::atoi(images.c_str()) == kPhotos &&
                  text.find("Mensagem número " + std::to_string(kMessages - 1)) != std::string::npos;
  if (!ok) std::fprintf(stderr, "%s: %d images\n", pdf.c_str(), std::atoi(images.c_str()));
  return ok;
}

// An even count gives the mean of the two middle values: 1, 2, 3 and 10 give 2.5. The list must
// not be empty; it is taken by value, so the caller's order stays.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one pair is needed, as the checks, sizes and medians below read what it produced.
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // mkdtemp writes the final name over the X characters, so this must be an array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/lav_bench_docpdf_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path origin = dir / "export";
  fs::create_directories(origin);
  const std::string make = "ffmpeg -loglevel error -f lavfi -i testsrc=size=1600x1200:rate=25 -frames:v " +
                           std::to_string(kPhotos) + " -q:v 4 '" + (origin / "IMG-%04d.jpg").string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  const Conversation conv = make_conversation();
  std::uintmax_t photo_bytes = 0;
  for (auto& e : fs::directory_iterator(origin)) photo_bytes += fs::file_size(e.path());
  std::printf("%d messages, %d photos (%.1f MiB of JPEG); %d pairs\n", kMessages, kPhotos, photo_bytes / 1048576.0,
              pairs);
  PageLayout layout;
  TextStyle style{"Liberation Serif", 12, true, false, false, true, false, false};
  auto minute = [&](const char* formato, const fs::path& out) {
    return write_minute(conv, {}, origin, formato, layout, style, Chapter1Options{}, out).ok();
  };

  const fs::path docx_dir = dir / "docx", pdf_dir = dir / "pdf";
  std::vector<double> docx;
  for (int i = 0; i < pairs; ++i) {
    // Old output is removed in the parent before run_child starts its clock, so the deletion is
    // not timed.
    fs::remove_all(docx_dir);
    docx.push_back(run_child("DOCX (whole minute)", [&] { return minute("docx", docx_dir); }));
  }
  const bool have_lo = std::system("command -v soffice >/dev/null 2>&1") == 0;
  // HOME points into the temporary folder, so what LibreOffice writes under its home is deleted
  // with the rest at the end.
  const std::string lo = "cd '" + docx_dir.string() + "' && HOME='" + dir.string() +
                         "' soffice --headless --convert-to pdf --outdir '" + (dir / "lo").string() +
                         "' minuta.docx >/dev/null 2>&1";
  std::vector<double> ours, peer, ratios;
  for (int i = 0; i < pairs; ++i) {
    double a = 0, b = 0;
    auto mine = [&] {
      fs::remove_all(pdf_dir);
      a = run_child("PDF (whole minute)", [&] { return minute("pdf", pdf_dir); });
    };
    auto theirs = [&] {
      fs::remove_all(dir / "lo");
      b = run_child("LibreOffice DOCX -> PDF", [&] { return std::system(lo.c_str()) == 0; });
    };
    if (i % 2 == 0) {
      mine();
      if (have_lo) theirs();
    } else {
      if (have_lo) theirs();
      mine();
    }
    ours.push_back(a);
    if (have_lo) {
      peer.push_back(b);
      // The ratio is taken within a pair, whose two runs are close in time: 2 s against 8 s gives
      // 0.250, and below 1 our PDF is faster.
      ratios.push_back(a / b);
    }
  }
  // Each round deletes the output of the one before, so these are the files of the last pair.
  if (!pdf_holds_all(pdf_dir / "minuta.pdf") || (have_lo && !pdf_holds_all(dir / "lo" / "minuta.pdf"))) return 1;
  std::printf("minuta.docx %.1f MiB, minuta.pdf %.1f MiB\n", fs::file_size(docx_dir / "minuta.docx") / 1048576.0,
              fs::file_size(pdf_dir / "minuta.pdf") / 1048576.0);
  std::printf("DOCX whole minute: median %.2f s\n", median(docx));
  if (have_lo)
    std::printf("PDF whole minute: median %.2f s; LibreOffice DOCX -> PDF median %.2f s; median ratio %.3f "
                "(range %.3f-%.3f)\n",
                median(ours), median(peer), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  else
    std::printf("PDF whole minute: median %.2f s (LibreOffice not installed: no peer)\n", median(ours));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
