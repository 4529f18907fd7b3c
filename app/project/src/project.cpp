#include "app/project.hpp"

#include <ctime>
#include <deque>
#include <memory>

#include "media/media_fetch.hpp"
#include "minute/minute.hpp"
#include "core/files.hpp"
#include "platform/file_system.hpp"
#include "core/text.hpp"
#include "core/zip.hpp"
#include "core/zip_writer.hpp"

namespace lav {

void write_save_file(json::Writer& w, const SaveFile& f) { write_value(w, f); }

Status read_save_format(const json::Value& v, std::uint32_t& out) {
  if (v.kind() != json::Kind::UnsignedInt || v.as_u64() > 0xFFFFFFFFu) return fail_text(json::invalid_type(v, "u32"));
  out = static_cast<std::uint32_t>(v.as_u64());
  return {};
}

Result<SaveFile> read_save_file(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail_text(v.error().message());
  SaveFile out;
  LAV_TRY_STATUS(read_document(*v, out));
  return out;
}

std::string acervo_entry_name(std::string_view media_name) {
  std::string name = "acervo/";
  for (char c : media_name) name.push_back(c == '\\' ? '/' : c);
  return name;
}

namespace {

// Streams one media file into its entry when the archive is written; a
// medium that cannot be read to its end is marked `unreadable`.
class MediaSource : public ZipEntrySource {
 public:
  MediaSource(MediaReader& media, std::string name, bool& unreadable)
      : media_(media), name_(std::move(name)), unreadable_(unreadable) {}

  std::optional<ZipSourceFault> open() override {
    auto s = media_.open(name_);
    if (!s) {
      unreadable_ = true;
      return ZipSourceFault{ZipSourceFault::Open};
    }
    stream_.emplace(std::move(s).value());
    return std::nullopt;
  }
  Result<std::size_t, ZipSourceFault> read(char* buf, std::size_t len) override {
    auto n = stream_->read(buf, len);
    if (!n) {
      unreadable_ = true;
      return fail(ZipSourceFault{ZipSourceFault::Read, EIO});
    }
    return *n;
  }
  void close() override { stream_.reset(); }

 private:
  MediaReader& media_;
  std::string name_;
  bool& unreadable_;
  std::optional<MediaStream> stream_;
};

// The project file: the record, then each medium under "acervo/". A medium
// that cannot be read to its end fails the whole archive and is marked in
// `unreadable` (one flag per medium, in order).
Status write_project_archive(const std::filesystem::path& temp, const std::string& text,
                             const std::vector<std::string>& media, MediaReader& origin,
                             std::deque<bool>& unreadable) {
  LAV_TRY(z, ZipWriter::create(temp));
  // Every entry a plain Unix file written now (the time in UTC); the record deflated, the
  // media stored and streamed (their size is not known before the copy, so
  // they are written in the ZIP64 form and may exceed 4 GiB).
  const std::time_t now = std::time(nullptr);
  const ZipEntryOptions json_entry{.compression = ZipCompression::Deflate, .level = 6, .mtime = now,
                                   .mtime_utc = true, .unix_mode = 0100644u};
  const ZipEntryOptions media_entry{.compression = ZipCompression::Store, .level = 0, .mtime = now,
                                    .mtime_utc = true, .unix_mode = 0100644u};
  LAV_TRY_STATUS(z.add_bytes("project.json", text, json_entry));
  for (const std::string& name : media) {
    // Two names with one entry name: the first one stays.
    LAV_TRY_STATUS(z.add_stream(acervo_entry_name(name),
                                std::make_unique<MediaSource>(origin, name, unreadable.emplace_back(false)),
                                media_entry));
  }
  return z.close();
}

}  // namespace

Status write_project_file(const std::filesystem::path& target, const SaveFile& record,
                          const std::vector<std::string>& media, const std::filesystem::path& origin) {
  json::Writer w(true);
  write_save_file(w, record);
  std::string text = w.take();

  // Every medium is read through one open archive and its name index, and
  // only once: while the archive is written. Media found unreadable then
  // are left out of it, as the minute leaves them out, and the archive is
  // written again.
  MediaReader reader(origin);
  std::vector<std::string> kept;
  for (const std::string& name : media)
    // Leave out what the export does not hold, and names that would escape "acervo/".
    if (record.self_contained && acervo_name_ok(name) && reader.find(name)) kept.push_back(name);

  return replace_file(target, [&](const std::filesystem::path& temp) -> Status {
    for (;;) {
      // One flag per medium (a deque keeps them in place while sources hold them).
      std::deque<bool> unreadable;
      Status written = write_project_archive(temp, text, kept, reader, unreadable);
      if (written) return written;
      std::vector<std::string> readable;
      for (std::size_t i = 0; i < kept.size(); ++i)
        if (i >= unreadable.size() || !unreadable[i]) readable.push_back(kept[i]);
      // A failure no medium caused is the save's own.
      if (readable.size() == kept.size()) return written;
      kept = std::move(readable);
    }
  });
}

Result<SaveFile> load_project_file(const std::filesystem::path& path) {
  // Check that the file can be read at all before telling its kinds apart.
  LAV_TRY_STATUS(platform::file_system().open_read(nullptr, path, platform::Links::Follow));
  if (auto zip = ZipArchive::open(path)) {
    for (const ZipEntry& e : zip->entries()) {
      if (e.name != "project.json" || !e.is_file() || !zip->check_entry(e.index)) continue;
      LAV_TRY(bytes, zip->read_whole(e.index));
      if (!is_valid_utf8(bytes)) return fail_text("projeto inválido");
      auto record = read_save_file(bytes);
      if (!record) return fail_text("projeto inválido");
      return record;
    }
  }
  LAV_TRY(bytes, read_file(path));
  auto record = read_save_file(decode_utf8_lossy(bytes, false));
  if (!record) return fail_text("arquivo de projeto inválido");
  return record;
}

}  // namespace lav
