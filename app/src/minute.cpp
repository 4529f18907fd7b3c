// The minute writer: "acervo" copies, manifest, chapters, format.
#include "app/minute.hpp"

#include "app/docx.hpp"
#include "app/pdf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <random>
#include <unordered_set>

#include "app/media_fetch.hpp"
#include "core/files.hpp"

namespace lav {

namespace fs = std::filesystem;

// A figs_por_linha of 0 in the settings means "not set" and keeps the default PageLayout gives it;
// the page size and margins are taken as they are.
PageLayout page_layout_from(const Settings& s) {
  PageLayout l;
  if (s.figs_por_linha != 0) l.figs_por_linha = s.figs_por_linha;
  l.page_w_mm = s.page_w_mm;
  l.page_h_mm = s.page_h_mm;
  l.margin_top_mm = s.margin_top_mm;
  l.margin_bottom_mm = s.margin_bottom_mm;
  l.margin_left_mm = s.margin_left_mm;
  l.margin_right_mm = s.margin_right_mm;
  return l;
}

// Filled by position, so the order here must follow the members of TextStyle; a swap between two
// of the bold and italic flags would still compile.
TextStyle text_style_from(const Settings& s) {
  return TextStyle{s.font_family, s.font_size_pt, s.name_bold, s.name_italic, s.quote_bold,
                   s.quote_italic, s.num_bold,     s.num_italic};
}

// Also filled by position. The first option is fixed at false and does not come from the settings.
Chapter1Options chapter1_options_from(const Settings& s) {
  return Chapter1Options{false, s.texto_continuo, s.numerar_entradas, s.data_como_topico};
}

namespace {

// 1 MiB, the size of the one buffer that copy_media_to_acervo lends to each copy.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;


Error errno_error(int err) { return Error{system_error_text(err)}; }

// The components of a media name under "acervo", "\" read as "/", empty
// and "." parts dropped; empty when the name may not be placed there.
std::vector<std::string> acervo_components(std::string_view name) {
  std::string s(name);
  // Done before the checks, so that "\x", "..\x" and "a\..\b" are refused just like their "/"
  // spellings.
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.empty() || s[0] == '/') return {};
  // A drive prefix such as "C:" is refused even without a slash after it.
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return {};
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "a\.\b//c.jpg" gives {a, b, c.jpg}. One ".." anywhere refuses the whole name, even where it
  // would stay inside, as in "a/../b". When no "/" is left, end becomes s.size() and start passes
  // it, which ends the loop.
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  // The last part must name the file itself.
  if (parts.empty() || s.back() == '/' || s.ends_with("/.") || s == ".") return {};
  return parts;
}

// Goes on after short writes and EINTR. On false, errno still holds the cause, and copy_one reads
// it right after the call.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The process id separates processes and the counter separates calls within one; the random part
// makes a clash with a leftover file unlikely. A clash that still happens is caught by O_EXCL in
// copy_one.
std::string temp_name(const std::string& final_name) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return "." + final_name.substr(0, 64) + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(rng() % 1000000007ULL) + ".part";
}

// Outcome of one copy: written, left out (the export does not give the
// file), or failed (the copy could not be written).
enum class CopyOutcome { written, left_out };

// Writes to a temporary name in the target folder and renames it at the end, so the final name
// never shows a half-written copy. Trouble reading the export gives left_out, which lets the other
// copies go on; trouble writing gives an error, which stops them. parts must not be empty.
Result<CopyOutcome> copy_one(int acervo_fd, const std::vector<std::string>& parts, const fs::path& export_path,
                             std::string_view name, std::vector<char>& buffer) {
  auto stream = open_media(export_path, name);
  if (!stream) return CopyOutcome::left_out;

  // Walk (and make) the sub-folders without following any link.
  UniqueFd dir(::dup(acervo_fd));
  // The walk works on a duplicate because dir is replaced at each level, while acervo_fd stays
  // with the caller for the next file.
  if (dir.get() < 0) return fail(errno_error(errno));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // EEXIST is no error, since an earlier copy may have made the folder. It does not tell what
    // stands there: the openat below does, failing on a link or on anything that is not a folder.
    if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) return fail(errno_error(errno));
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(errno_error(errno));
    dir = std::move(next);
  }

  const std::string& final_name = parts.back();
  std::string tmp;
  UniqueFd out;
  // Only a name already taken leads to another try, up to 16; any other error ends the copy at
  // once.
  for (int tries = 0; tries < 16 && out.get() < 0; ++tries) {
    tmp = temp_name(final_name);
    out = UniqueFd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0 && errno != EEXIST) return fail(errno_error(errno));
  }
  if (out.get() < 0) return fail(errno_error(EEXIST));
  auto discard = [&] { ::unlinkat(dir.get(), tmp.c_str(), 0); };

  for (;;) {
    auto got = stream->read(buffer.data(), buffer.size());
    if (!got) {
      // The export's file could not be read to its end: no copy of it.
      discard();
      return CopyOutcome::left_out;
    }
    if (*got == 0) break;
    if (!write_all(out.get(), buffer.data(), *got)) {
      // errno is saved first, because the unlinkat in discard may overwrite it.
      int err = errno;
      discard();
      return fail(errno_error(err));
    }
  }
  // Closed by hand, since close can report a write error that write itself did not. release()
  // gives up ownership so that the descriptor is not closed twice.
  if (::close(out.release()) != 0) {
    int err = errno;
    discard();
    return fail(errno_error(err));
  }
  // The rename replaces whatever stands under the name, a link included,
  // without writing through it.
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), final_name.c_str()) != 0) {
    int err = errno;
    discard();
    return fail(errno_error(err));
  }
  return CopyOutcome::written;
}

}  // namespace

bool acervo_name_ok(std::string_view name) { return !acervo_components(name).empty(); }

// Returns only the files really written, in the order of their first mention; skipped names leave
// no entry. An error in writing one copy ends the whole run.
Result<std::vector<MediaCopy>> copy_media_to_acervo(const Conversation& conversation, const fs::path& export_path,
                                                    const fs::path& acervo) {
  LAV_TRY_STATUS(create_folders(acervo));
  UniqueFd acervo_fd(::open(acervo.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (acervo_fd.get() < 0) return fail(errno_error(errno));

  std::unordered_set<std::string> seen;
  std::vector<MediaCopy> copies;
  std::vector<char> buffer(kCopyBlock);
  for (const Message& m : conversation.messages) {
    const MediaRef* media = m.media();
    if (!media || media->omitted || media->filename.empty()) continue;
    // The name is recorded before it is tried, so a file sent in several messages is copied once,
    // and one that was left out is not tried again.
    if (!seen.insert(media->filename).second) continue;
    std::vector<std::string> parts = acervo_components(media->filename);
    if (parts.empty()) continue;
    LAV_TRY(outcome, copy_one(acervo_fd.get(), parts, export_path, media->filename, buffer));
    if (outcome != CopyOutcome::written) continue;
    fs::path path = acervo;
    for (const std::string& p : parts) path /= p;
    copies.push_back({media->filename, std::move(path)});
  }
  return copies;
}

// The chapters build on each other: chapter 1 needs the image list, and the manifest needs the
// finished copies. The copies are made before formato is looked at.
Result<fs::path> write_minute(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                              const fs::path& export_path, std::string_view formato, const PageLayout& layout,
                              const TextStyle& style, const Chapter1Options& options, const fs::path& folder) {
  ImageList images = collect_images(conversation);
  Chapter chapter1 = build_chapter1(conversation, transcripts, images, options);
  LAV_TRY(copies, copy_media_to_acervo(conversation, export_path, folder / "acervo"));
  LAV_TRY(manifest, build_manifest(copies));
  // Chapter 3 is made twice from the same manifest and options, as plain text for the text minute
  // and as styled runs.
  std::string ch3_text = chapter3_text(manifest, options.numerar_entradas, options.texto_continuo);
  std::vector<Paragraph> ch3 = chapter3_runs(manifest, options.numerar_entradas, options.texto_continuo);
  MinuteContent content{conversation, images, chapter1, copies, manifest, ch3_text, ch3, layout, style, options, folder};
  if (formato == "txt") return write_minute_txt(content);
  if (formato == "docx") return write_minute_docx(content);
  if (formato == "pdf") return write_minute_pdf(content);
  return fail_text("formato desconhecido");
}

}  // namespace lav
