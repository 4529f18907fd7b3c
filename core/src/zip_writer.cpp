/*
 * Builds a ZIP archive through libzip, which reads the entry data only when the archive is closed.
 * Each add function wraps its input in a libzip source and hands it to the common add, which
 * registers the entry and sets its compression, time and mode. Whatever a source refers to must
 * therefore last until close, which writes the archive and ends the use of the writer. A writer
 * destroyed without close discards its entries.
 */
#include "core/zip_writer.hpp"

#include <zip.h>

#include <ctime>
#include <utility>

namespace lav {

namespace {

struct DosTime {
  zip_uint16_t time = 0;
  zip_uint16_t date = (1 << 5) | 1;  // 1 January 1980, 00:00
};

// The UTC date and time in the DOS fields, whose years run from 1980 to 2107.
DosTime utc_dos_time(std::time_t t) {
  std::tm tm{};
  DosTime dos;
  // Times outside the DOS range, or that cannot be converted, give the default date. tm_year
  // counts from 1900, so 80 is 1980 and 207 is 2107.
  if (!gmtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 207) return dos;
  // Seconds are stored in units of two, so 13:45:31 keeps 15 and reads back as 13:45:30.
  dos.time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dos.date = static_cast<zip_uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return dos;
}

}  // namespace

// A streamed entry's source with the libzip error it reports.
struct ZipWriter::SourceHandle {
  // Lives on the heap and belongs to the libzip source once that exists; ZIP_SOURCE_FREE deletes
  // it.
  std::unique_ptr<ZipEntrySource> source;
  zip_error_t error;

  void set(const ZipSourceFault& f) {
    const int code = f.kind == ZipSourceFault::Open ? ZIP_ER_OPEN
                     : f.kind == ZipSourceFault::Memory ? ZIP_ER_MEMORY
                                                        : ZIP_ER_READ;
    zip_error_set(&error, code, f.os_error);
  }

  // libzip drives the entry through this one function. A failing command stores its error in the
  // handle and returns -1, and libzip then fetches the error with ZIP_SOURCE_ERROR.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* h = static_cast<SourceHandle*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        if (auto fault = h->source->open()) {
          h->set(*fault);
          return -1;
        }
        return 0;
      case ZIP_SOURCE_READ: {
        auto n = h->source->read(static_cast<char*>(data), static_cast<std::size_t>(len));
        if (!n) {
          h->set(n.error());
          return -1;
        }
        return static_cast<zip_int64_t>(*n);
      }
      case ZIP_SOURCE_CLOSE: h->source->close(); return 0;
      case ZIP_SOURCE_STAT: {
        // No size: libzip then writes the entry in its ZIP64 form.
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&h->error, data, len);
      // The last command for this handle; h must not be used after it.
      case ZIP_SOURCE_FREE:
        zip_error_fini(&h->error);
        delete h;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: zip_error_set(&h->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_TRUNCATE, &code);
  if (!za) {
    zip_error_t e;
    // No archive exists to ask for a message, so the bare code is turned into one. The text is
    // taken before zip_error_fini releases it.
    zip_error_init_with_code(&e, code);
    Error err{zip_error_strerror(&e)};
    zip_error_fini(&e);
    return fail(std::move(err));
  }
  return ZipWriter(za);
}

// Leaves other with a null za_, so its destructor has nothing to discard.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : za_(std::exchange(other.za_, nullptr)), held_(std::move(other.held_)) {}

ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept {
  if (this != &other) {
    // The old archive goes before held_ is replaced, because its buffer sources point into those
    // strings.
    if (za_) zip_discard(za_);
    za_ = std::exchange(other.za_, nullptr);
    held_ = std::move(other.held_);
  }
  return *this;
}

ZipWriter::~ZipWriter() {
  if (za_) zip_discard(za_);
}

Error ZipWriter::last_error() const { return Error{zip_strerror(za_)}; }

// Takes over source whatever the outcome: libzip owns it once zip_file_add succeeds, and it is
// freed here when that fails. A name already present without overwrite is reported as NameTaken,
// not as an error.
Result<ZipAdded> ZipWriter::add(std::string_view name, void* source, const ZipEntryOptions& options) {
  auto* src = static_cast<zip_source_t*>(source);
  const std::string entry(name);
  const zip_flags_t flags = ZIP_FL_ENC_UTF_8 | (options.overwrite ? ZIP_FL_OVERWRITE : 0);
  const zip_int64_t idx = zip_file_add(za_, entry.c_str(), src, flags);
  if (idx < 0) {
    zip_source_free(src);
    if (zip_get_error(za_)->zip_err == ZIP_ER_EXISTS) return ZipAdded::NameTaken;
    return fail(last_error());
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  if (options.compression) {
    const zip_int32_t method = *options.compression == ZipCompression::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(za_, i, method, options.level) != 0) return fail(last_error());
  }
  if (options.mtime && options.mtime_utc) {
    const DosTime dos = utc_dos_time(*options.mtime);
    if (zip_file_set_dostime(za_, i, dos.time, dos.date, 0) != 0) return fail(last_error());
  } else if (options.mtime && zip_file_set_mtime(za_, i, *options.mtime, 0) != 0) {
    return fail(last_error());
  }
  // The Unix mode belongs in the upper 16 bits of the external attributes, so 0644 is passed as
  // 0644 << 16.
  if (options.unix_mode &&
      zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_UNIX, *options.unix_mode << 16) != 0)
    return fail(last_error());
  return ZipAdded::Added;
}

Result<ZipAdded> ZipWriter::add_bytes(std::string_view name, std::string bytes, const ZipEntryOptions& options) {
  LAV_CHECK(za_, "add to a closed ZIP writer");
  // libzip does not copy the buffer, and the 0 below tells it not to free it. The string must stay
  // at its address until close, as a short one may keep its bytes inside the object itself.
  const std::string& held = held_.emplace_back(std::move(bytes));
  zip_source_t* src = zip_source_buffer(za_, held.data(), held.size(), 0);
  if (!src) return fail(last_error());
  return add(name, src, options);
}

Result<ZipAdded> ZipWriter::add_file(std::string_view name, const std::filesystem::path& file,
                                     const ZipEntryOptions& options) {
  LAV_CHECK(za_, "add to a closed ZIP writer");
  // Start 0 and length -1 take the whole file. Its data is read at close, so the file must still
  // be there then.
  zip_source_t* src = zip_source_file(za_, file.c_str(), 0, -1);
  if (!src) return fail(last_error());
  return add(name, src, options);
}

Result<ZipAdded> ZipWriter::add_stream(std::string_view name, std::unique_ptr<ZipEntrySource> source,
                                       const ZipEntryOptions& options) {
  LAV_CHECK(za_, "add to a closed ZIP writer");
  auto* h = new SourceHandle{std::move(source), {}};
  zip_error_init(&h->error);
  zip_source_t* src = zip_source_function(za_, &SourceHandle::callback, h);
  // Without a source nobody else will free the handle, so it is released here.
  if (!src) {
    zip_error_fini(&h->error);
    delete h;
    return fail(last_error());
  }
  return add(name, src, options);
}

Status ZipWriter::close() {
  LAV_CHECK(za_, "close of a closed ZIP writer");
  if (zip_close(za_) != 0) {
    // zip_close leaves the archive open when it fails. The message is taken first, since it comes
    // from the archive that zip_discard frees.
    Error e = last_error();
    zip_discard(za_);
    za_ = nullptr;
    held_.clear();
    return fail(std::move(e));
  }
  // A successful zip_close has freed the archive, so the destructor must not discard it again.
  za_ = nullptr;
  held_.clear();
  return {};
}

}  // namespace lav
