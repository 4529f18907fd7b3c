/*
 * Saves a project record as a ZIP archive and loads it back. On save, the record becomes JSON text
 * stored as "project.json"; a self-contained record also gets its media as entries under
 * "acervo/". The media are not copied when they are added: libzip calls back into the streaming
 * source while the archive is being closed, so whatever the sources refer to must live until then.
 * Loading tries the archive form first and falls back to reading the whole file as plain JSON.
 */
#include "app/project.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <ctime>
#include <memory>

#include "app/media_fetch.hpp"
#include "app/minute.hpp"
#include "core/files.hpp"
#include "core/model_json.hpp"
#include "core/text.hpp"
#include "core/zip.hpp"

namespace lav {

// The key names must match the table in read_save_file, which looks the fields up by these exact
// strings. Their order here has no effect on reading.
void write_save_file(json::Writer& w, const SaveFile& f) {
  w.begin_object();
  w.key("format").u64(f.format);
  w.key("export_path").string(f.export_path);
  w.key("range");
  write_date_range(w, f.range);
  w.key("conversation");
  write_conversation(w, f.conversation);
  w.key("transcripts");
  write_transcripts(w, f.transcripts);
  w.key("gerar_modo").string(f.gerar_modo);
  w.key("prepared").boolean(f.prepared);
  w.key("self_contained").boolean(f.self_contained);
  w.end_object();
}

// Works in two passes: the first collects a pointer per known key, the second checks types and
// converts in table order. Unknown keys are ignored, so a file with extra fields still loads. The
// pointers refer into the parsed value, which must outlive the second pass.
Result<SaveFile> read_save_file(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail_text(v.error().message());
  if (!v->is_object()) return fail_text(json::invalid_type(*v, "struct SaveFile"));
  static constexpr std::array<std::string_view, 8> keys = {"format",      "export_path", "range",    "conversation",
                                                           "transcripts", "gerar_modo",  "prepared", "self_contained"};
  std::array<const json::Value*, 8> f{};
  for (const json::Member& m : v->as_object())
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (m.key == keys[i]) {
        // A slot that is already filled means the key came twice; that is an error rather than
        // last one wins.
        if (f[i]) return fail_text("duplicate field `" + m.key + "`");
        f[i] = &m.value;
      }
  // Only the first five keys are required, so the order of the table matters: an optional key must
  // stay at index 5 or later. When an optional one is absent, the default of SaveFile stands.
  for (std::size_t i = 0; i < 5; ++i)
    if (!f[i]) return fail_text("missing field `" + std::string(keys[i]) + "`");
  SaveFile out;
  // Only the type and the 32-bit range are checked: 4294967295 passes, 4294967296 is refused. No
  // particular format number is demanded here.
  if (f[0]->kind() != json::Kind::unsigned_int || f[0]->as_u64() > 0xFFFFFFFFu)
    return fail_text(json::invalid_type(*f[0], "u32"));
  out.format = static_cast<std::uint32_t>(f[0]->as_u64());
  if (!f[1]->is_string()) return fail_text(json::invalid_type(*f[1], "a string"));
  out.export_path = f[1]->as_string();
  LAV_TRY(range, read_date_range(*f[2]));
  out.range = range;
  LAV_TRY(conversation, read_conversation(*f[3]));
  out.conversation = std::move(conversation);
  LAV_TRY(transcripts, read_transcripts(*f[4]));
  out.transcripts = std::move(transcripts);
  if (f[5]) {
    if (!f[5]->is_string()) return fail_text(json::invalid_type(*f[5], "a string"));
    out.gerar_modo = f[5]->as_string();
  }
  // Pairs each optional flag with its index in the table, so both go through the same check.
  for (auto [i, field] : {std::pair{6, &out.prepared}, std::pair{7, &out.self_contained}}) {
    if (!f[static_cast<std::size_t>(i)]) continue;
    if (!f[static_cast<std::size_t>(i)]->is_bool()) return fail_text(json::invalid_type(*f[static_cast<std::size_t>(i)], "a boolean"));
    *field = f[static_cast<std::size_t>(i)]->as_bool();
  }
  return out;
}

// ZIP entry names use forward slashes, so "fotos\a.jpg" and "fotos/a.jpg" both give
// "acervo/fotos/a.jpg". The writer has to cope with such a clash.
std::string acervo_entry_name(std::string_view media_name) {
  std::string name = "acervo/";
  for (char c : media_name) name.push_back(c == '\\' ? '/' : c);
  return name;
}

namespace {

// Streams one media file into its entry when libzip writes the archive.
struct MediaSource {
  std::filesystem::path origin;
  std::string name;
  std::optional<MediaStream> stream;
  zip_error_t error;
};

// Serves the commands libzip sends to the source. Failures are stored in the error field and
// signalled by -1; libzip then fetches the details with ZIP_SOURCE_ERROR. READ relies on an
// earlier successful OPEN having filled the stream.
zip_int64_t media_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* m = static_cast<MediaSource*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      auto s = open_media(m->origin, m->name);
      if (!s) {
        zip_error_set(&m->error, ZIP_ER_OPEN, 0);
        return -1;
      }
      m->stream.emplace(std::move(s).value());
      return 0;
    }
    case ZIP_SOURCE_READ: {
      auto n = m->stream->read(static_cast<char*>(data), static_cast<std::size_t>(len));
      if (!n) {
        zip_error_set(&m->error, ZIP_ER_READ, EIO);
        return -1;
      }
      // A count of zero tells libzip that the data has ended.
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      m->stream.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      // The size is not known before the copy: libzip then writes the entry
      // in its ZIP64 form, so that it may exceed 4 GiB.
      auto* st = static_cast<zip_stat_t*>(data);
      // After this call no field is marked valid, which is how the unknown size is reported.
      zip_stat_init(st);
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&m->error, data, len);
    // The source owns its MediaSource, and this is where it ends once libzip has accepted the
    // source. Code holding the source must free it through libzip, not delete the object as well.
    case ZIP_SOURCE_FREE: delete m; return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&m->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

std::string zip_error_text(zip_t* z) { return zip_strerror(z); }

// Sets method, time and permissions of an entry already added. The upper 16 bits of the external
// attributes hold the Unix mode: 0100644 is a regular file, writable by its owner and readable by
// the rest.
Status set_entry_properties(zip_t* z, zip_int64_t idx, std::time_t when, bool deflate) {
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                               deflate ? 6 : 0) != 0 ||
      zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), when, 0) != 0 ||
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
    return fail_text(zip_error_text(z));
  return {};
}

}  // namespace

Status write_project_file(const std::filesystem::path& target, const SaveFile& record,
                          const std::vector<std::string>& media, const std::filesystem::path& origin) {
  json::Writer w(true);
  write_save_file(w, record);
  // The text lives outside the callback because libzip gets only a pointer to it (the final 0 in
  // zip_source_buffer leaves ownership here) and reads it at close.
  std::string text = w.take();

  return replace_file(target, [&](const std::filesystem::path& temp) -> Status {
    int err = 0;
    zip_t* z = zip_open(temp.c_str(), ZIP_TRUNCATE, &err);
    if (!z) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      std::string e = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      return fail_text(e);
    }
    // Ends the archive without writing it. Callers build the message first, since z is gone after
    // the discard.
    auto abandon = [&](std::string e) {
      zip_discard(z);
      return fail_text(std::move(e));
    };
    std::time_t now = std::time(nullptr);
    // libzip reads its sources when it writes the archive, at close.
    zip_source_t* js = zip_source_buffer(z, text.data(), text.size(), 0);
    zip_int64_t idx = js ? zip_file_add(z, "project.json", js, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      // zip_file_add takes over the source only on success, so after a failure it still has to be
      // freed here.
      if (js) zip_source_free(js);
      return abandon(zip_error_text(z));
    }
    if (auto st = set_entry_properties(z, idx, now, true); !st) return abandon(st.error().text);
    if (record.self_contained) {
      // The trial open only decides whether to include the name; its stream is dropped and the
      // callback opens the file again at close. A file that fails at that later point makes
      // zip_close fail, and with it the whole save.
      for (const std::string& name : media) {
        // Leave out what cannot be read, and names that would escape "acervo/".
        if (!acervo_name_ok(name) || !open_media(origin, name)) continue;
        auto* m = new MediaSource{origin, name, std::nullopt, {}};
        zip_error_init(&m->error);
        zip_source_t* src = zip_source_function(z, media_callback, m);
        if (!src) {
          delete m;
          return abandon(zip_error_text(z));
        }
        zip_int64_t mi = zip_file_add(z, acervo_entry_name(name).c_str(), src, ZIP_FL_ENC_UTF_8);
        if (mi < 0) {
          // Freeing the source also deletes m through ZIP_SOURCE_FREE. On a name clash the entry
          // added first is kept.
          zip_source_free(src);
          if (zip_get_error(z)->zip_err == ZIP_ER_EXISTS) continue;  // two names, one entry name
          return abandon(zip_error_text(z));
        }
        if (auto st = set_entry_properties(z, mi, now, false); !st) return abandon(st.error().text);
      }
    }
    // The media are read and written here, so their read errors surface here too. A failed
    // zip_close leaves the archive open, hence the discard.
    if (zip_close(z) != 0) return abandon(zip_error_text(z));
    return {};
  });
}

Result<SaveFile> load_project_file(const std::filesystem::path& path) {
  // Check that the file can be read at all before telling its kinds apart.
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Reports the system's own reason, such as a missing file or denied permission, instead of the
    // general message about an invalid project.
    if (fd < 0) return fail_text(system_error_text(errno));
    ::close(fd);
  }
  if (auto zip = ZipArchive::open(path)) {
    for (const ZipEntry& e : zip->entries()) {
      // An archive without a usable "project.json" falls through to the plain JSON attempt below.
      if (e.name != "project.json" || !e.is_file() || !zip->check_entry(e.index)) continue;
      LAV_TRY(bytes, zip->read_whole(e.index));
      // Inside an archive the text must be valid UTF-8, while the plain file below is decoded
      // leniently. Once the entry has been chosen, a failure ends the load with no fallback.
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
