// The minute writer: "acervo" copies, manifest, chapters, format.
#include "minute/minute.hpp"

#include "minute/docx.hpp"
#include "minute/pdf.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>

#include "media/media_fetch.hpp"
#include "core/media_name.hpp"
#include "platform/cpu.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"

namespace lav {

namespace fs = std::filesystem;
using platform::file_system;
using platform::Links;

namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
constexpr std::size_t kMaxCopyWorkers = 8;

// The components of a media name under "acervo", "\" read as "/", empty
// and "." parts dropped; empty when the name may not be placed there.
std::vector<std::string> acervo_components(std::string_view name) {
  MediaName parsed = parse_media_name(name);
  if (!parsed.names_file_inside()) return {};
  return std::move(parsed.parts);
}

// Outcome of one copy: written, left out (the export does not give the
// file), or failed (the copy could not be written).
enum class CopyOutcome { Written, LeftOut };

Result<CopyOutcome> copy_one(const UniqueFd& acervo, const std::vector<std::string>& parts, MediaReader& media,
                             std::string_view name, std::vector<char>& buffer, FileDigest& digest) {
  auto stream = media.open(name);
  if (!stream) return CopyOutcome::LeftOut;
  auto& disk = file_system();

  // Walk (and make) the sub-folders without following any link.
  const UniqueFd* dir = &acervo;
  UniqueFd sub;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    LAV_TRY_STATUS(disk.make_folder(dir, parts[i], 0777));
    LAV_TRY(next, disk.open_folder(dir, parts[i], Links::Refuse));
    sub = std::move(next);
    dir = &sub;
  }

  const std::string& final_name = parts.back();
  std::string tmp;
  UniqueFd out;
  for (int tries = 0; tries < 16 && !out.valid(); ++tries) {
    tmp = new_temp_file_name();
    LAV_TRY(created, disk.create_new(dir, tmp, 0666));
    if (created) out = std::move(*created);
  }
  if (!out.valid()) return system_error(EEXIST);
  // Locked while it is written, so that no cleaner takes it for abandoned.
  (void)disk.try_lock(out);
  auto discard = [&] { (void)disk.remove(dir, tmp); };

  for (;;) {
    auto got = stream->read(buffer.data(), buffer.size());
    if (!got) {
      // The export's file could not be read to its end: no copy of it.
      discard();
      return CopyOutcome::LeftOut;
    }
    if (*got == 0) break;
    if (Status put = disk.write_all(out, std::string_view(buffer.data(), *got)); !put) {
      out.reset();
      discard();
      return fail(std::move(put).error());
    }
  }
  if (Status closed = disk.close(std::move(out)); !closed) {
    discard();
    return fail(std::move(closed).error());
  }
  // The rename replaces whatever stands under the name, a link included,
  // without writing through it.
  if (Status moved = disk.rename(dir, tmp, final_name); !moved) {
    discard();
    return fail(std::move(moved).error());
  }
  // The digest vouches for the copy as it lies on the disk: read back now,
  // while its pages are still at hand, not taken from the bytes written.
  LAV_TRY(read_back, hash_file_in(*dir, final_name));
  digest = std::move(read_back);
  return CopyOutcome::Written;
}

// How many media are copied at once: small media are bound by the work
// around each file more than by the disk.
std::size_t copy_workers(std::size_t media) {
  const std::size_t cpus = std::max(1u, platform::usable_cpus());
  return std::max<std::size_t>(1, std::min({cpus, kMaxCopyWorkers, media}));
}

}  // namespace

bool acervo_name_ok(std::string_view name) { return !acervo_components(name).empty(); }

Result<Acervo> copy_media_to_acervo(const Conversation& conversation, const fs::path& export_path,
                                    const fs::path& acervo) {
  LAV_TRY_STATUS(create_folders(acervo));
  // Copies that an earlier minute, killed midway, left unfinished.
  remove_stale_temp_files(acervo, true);
  LAV_TRY(acervo_fd, file_system().open_folder(nullptr, acervo, Links::Refuse));

  struct Job {
    const std::string* name;
    std::vector<std::string> parts;
    std::optional<Result<CopyOutcome>> outcome;
    FileDigest digest;
  };
  std::unordered_set<std::string_view> seen;
  std::vector<Job> jobs;
  for (const Message& m : conversation.messages) {
    const MediaRef* media = m.media();
    if (!media || media->omitted || media->filename.empty()) continue;
    if (!seen.insert(media->filename).second) continue;
    std::vector<std::string> parts = acervo_components(media->filename);
    if (parts.empty()) continue;
    jobs.push_back({&media->filename, std::move(parts), std::nullopt, {}});
  }

  // Several media at once, each worker with its own open archive and name
  // index; the media are taken in message order and, after the first
  // failure, no further one is started.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    MediaReader reader(export_path);
    std::vector<char> buffer(kCopyBlock);
    for (std::size_t i = next++; i < jobs.size() && !failed; i = next++) {
      Job& job = jobs[i];
      job.outcome = copy_one(acervo_fd, job.parts, reader, *job.name, buffer, job.digest);
      if (!job.outcome->ok()) failed = true;
    }
  };
  const std::size_t workers = copy_workers(jobs.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
  }

  Acervo out;
  for (Job& job : jobs) {
    if (!job.outcome) continue;
    if (!job.outcome->ok()) return fail(std::move(*job.outcome).error());
    if (job.outcome->value() != CopyOutcome::Written) continue;
    fs::path path = acervo;
    for (const std::string& p : job.parts) path /= p;
    out.copies.push_back({*job.name, std::move(path)});
    out.manifest.push_back({*job.name, std::move(job.digest.sha256), job.digest.size});
  }
  sort_manifest(out.manifest);
  return out;
}

Result<fs::path> write_minute(const Conversation& conversation, const TranscriptCopyMap& transcripts,
                              const fs::path& export_path, std::string_view formato, const PageLayout& layout,
                              const TextStyle& style, const Chapter1Options& options, const fs::path& folder) {
  ImageList images = collect_images(conversation);
  Chapter chapter1 = build_chapter1(conversation, transcripts, images, options);
  LAV_TRY(acervo, copy_media_to_acervo(conversation, export_path, folder / "acervo"));
  const std::vector<MediaCopy>& copies = acervo.copies;
  const std::vector<ManifestEntry>& manifest = acervo.manifest;
  std::string ch3_text = chapter3_text(manifest, options.numerar_entradas, options.texto_continuo);
  std::vector<Paragraph> ch3 = chapter3_runs(manifest, options.numerar_entradas, options.texto_continuo);
  MinuteContent content{conversation, images, chapter1, copies, manifest, ch3_text, ch3, layout, style, options, folder};
  if (formato == "txt") return write_minute_txt(content);
  if (formato == "docx") return write_minute_docx(content);
  if (formato == "pdf") return write_minute_pdf(content);
  return fail_text("formato desconhecido");
}

}  // namespace lav
