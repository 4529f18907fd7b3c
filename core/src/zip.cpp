// ZIP container through libzip (central directory, ZIP64, names, encryption
// flags). libzip as built here decompresses stored, Deflate and bzip2 only;
// entries of the other methods are read raw (ZIP_FL_COMPRESSED) and
// decompressed here: LZMA and XZ with liblzma, Zstandard with libzstd,
// Deflate64 with the inflater of zip_inflate64.cpp.
#include "core/zip.hpp"

#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "platform/file_system.hpp"
#include <system_error>

namespace lav {
namespace {

using zip_detail::ByteSource;
using zip_detail::Decoder;

Error invalid(std::string_view detail) { return Error{fmt::format("invalid Zip archive: {}", detail)}; }
Error unsupported(std::string_view detail) { return Error{fmt::format("unsupported Zip archive: {}", detail)}; }
Error password_required() { return Error{"Password required to decrypt file"}; }

// The memory liblzma may take for one entry: far above what any real
// compressor setting needs, far below what a hostile header can ask for.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// The shift by 20 turns the byte limit into MiB for the message: 256.
Error needs_too_much_memory(std::string_view name, std::string_view label) {
  return Error{fmt::format("o arquivo \"{}\" dentro do .zip pede mais de {} MiB de memória para ser descompactado ({})",
                           name, kLzmaMemoryLimit >> 20, label)};
}

// No real data expands a thousandfold: Deflate cannot even reach it. Small
// entries are let through whatever their ratio.
constexpr std::uint64_t kMaxExpansion = 1000;
// The expansion check applies only to entries that declare more than this 1 MiB.
constexpr std::uint64_t kExpansionFloor = std::uint64_t{1} << 20;

std::string in_entry(std::string_view what, std::string_view name) {
  return name.empty() ? std::string(what) : fmt::format("{} in \"{}\"", what, name);
}

// libzip's error as one of ours; `name` is the entry concerned, if any.
Error from_libzip(zip_error_t* e, std::string_view name = {}) {
  // An operating system error, such as a failed read of the file, is reported by its errno text,
  // which says more than libzip's own code for the step that failed.
  if (zip_error_system_type(e) == ZIP_ET_SYS && zip_error_code_system(e) != 0)
    return Error{system_error_text(zip_error_code_system(e))};
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_NOZIP:
      return invalid("end of central directory not found (not a ZIP archive)");
    case ZIP_ER_INCONS:
      return invalid(in_entry("inconsistent archive structure", name));
    case ZIP_ER_EOF:
      return invalid(in_entry("unexpected end of data", name));
    case ZIP_ER_CRC:
      return invalid(in_entry("CRC-32 mismatch", name));
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return invalid(in_entry("damaged compressed data", name));
    case ZIP_ER_MULTIDISK:
      return unsupported("archives split over several disks are not read");
    case ZIP_ER_COMPNOTSUPP:
      return unsupported(in_entry("compression method not supported", name));
    // No password is ever passed to libzip here, so every encryption error gets the one answer
    // that a password is needed.
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return password_required();
    case ZIP_ER_NOENT:
      return Error{system_error_text(ENOENT)};
    case ZIP_ER_MEMORY:
      return Error{system_error_text(ENOMEM)};
    default:
      return invalid(in_entry(zip_error_strerror(e), name));
  }
}

// Chooses between two paths: true means that the compressed bytes are fetched and expanded by a
// decoder of our own. The list goes together with the switch in open_entry, whose default case
// builds a Zstandard decoder; a method added here needs its own case there.
bool read_raw(std::uint16_t method) {
  switch (method) {
    case zip_method::kDeflate64:
    case zip_method::kLzma:
    case zip_method::kZstdOld:
    case zip_method::kZstd:
    case zip_method::kXz:
      return true;
    default:
      return false;
  }
}

// Decompressed data straight from libzip.
class LibzipDecoder final : public Decoder {
 public:
  // `file` is borrowed: the ZipEntryStream that holds this decoder closes it.
  LibzipDecoder(zip_file_t* file, std::string name) : file_(file), name_(std::move(name)) {}
  Result<std::size_t> read(char* out, std::size_t n) override {
    zip_int64_t got = zip_fread(file_, out, n);
    if (got < 0) return fail(from_libzip(zip_file_get_error(file_), name_));
    return static_cast<std::size_t>(got);
  }

 private:
  zip_file_t* file_;
  std::string name_;
};

// Reads up to n bytes, fewer only where the source ends.
Result<std::size_t> read_full(ByteSource& source, unsigned char* out, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    LAV_TRY(got, source(reinterpret_cast<char*>(out) + have, n - have));
    // An empty read is the end of the source. The short count is no error here; the caller
    // compares it with the size it asked for.
    if (got == 0) break;
    have += got;
  }
  return have;
}

// liblzma's raw LZMA1 decoder and its .xz stream decoder.
class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(ByteSource source, std::string name, std::string label)
      : source_(std::move(source)), name_(std::move(name)), label_(std::move(label)), input_(64 * 1024) {}
  // The options block was allocated by liblzma with malloc, because lzma_properties_decode is
  // given no allocator, so it is released with free. It is still null for XZ or after an early
  // failure, which free accepts.
  ~LzmaDecoder() override {
    lzma_end(&strm_);
    std::free(options_);
  }

  // ZIP's LZMA header: version (2 bytes), properties size (2 bytes, 5), the
  // five LZMA properties; the decoder is told the size so that data with and
  // without the end marker are both read.
  Status init_zip_lzma(std::uint64_t size) {
    unsigned char head[4];
    LAV_TRY(head_got, read_full(source_, head, sizeof head));
    if (head_got != sizeof head) return damaged("header ends early");
    // The size is little-endian: bytes 05 00 give 5.
    std::size_t props_size = head[2] | (std::size_t{head[3]} << 8);
    if (props_size != 5) return damaged(fmt::format("properties of {} bytes", props_size));
    unsigned char props[5];
    LAV_TRY(props_got, read_full(source_, props, sizeof props));
    if (props_got != sizeof props) return damaged("header ends early");
    // The second element, LZMA_VLI_UNKNOWN, ends the filter chain; liblzma reads the array up to
    // it.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, props, sizeof props) != LZMA_OK)
      return damaged("invalid properties");
    // Kept in the member at once, so that the destructor frees it on whichever return follows.
    options_ = static_cast<lzma_options_lzma*>(filters[0].options);
    // The window never needs to exceed the data it decodes.
    if (size < options_->dict_size) options_->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN));
    // The id changes only after the properties are decoded under the plain LZMA1 id. The extended
    // id makes the decoder honour the flags and the size set in the next lines.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options_->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options_, size);
    // lzma_raw_decoder takes no memory limit, unlike the .xz decoder, so the need is worked out
    // and compared before anything is allocated for the window.
    if (lzma_raw_decoder_memusage(filters) > kLzmaMemoryLimit) return fail(needs_too_much_memory(name_, label_));
    lzma_ret r = lzma_raw_decoder(&strm_, filters);
    if (r == LZMA_MEM_ERROR) return system_error(ENOMEM);
    if (r != LZMA_OK) return damaged("invalid properties");
    return {};
  }

  Status init_xz() {
    // The limit is given to liblzma itself, because the dictionary size is known only once the
    // block headers are read. Going over it shows up later, in read, as LZMA_MEMLIMIT_ERROR.
    lzma_ret r = lzma_stream_decoder(&strm_, kLzmaMemoryLimit, 0);
    if (r == LZMA_MEM_ERROR) return system_error(ENOMEM);
    if (r != LZMA_OK) return damaged("decoder not started");
    return {};
  }

  // Runs the decoder until it has written at least one byte, since a result of 0 means the end of
  // the data to ZipEntryStream. A call may take in many input blocks before any output comes.
  Result<std::size_t> read(char* out, std::size_t n) override {
    if (ended_) return std::size_t{0};
    strm_.next_out = reinterpret_cast<std::uint8_t*>(out);
    strm_.avail_out = n;
    while (strm_.avail_out == n) {
      // Refilled only when the decoder has taken all of the last block: `strm_.next_in` points
      // into `input_`, so an earlier refill would overwrite bytes not yet decoded. Input left over
      // at the end of one call is kept for the next.
      if (strm_.avail_in == 0 && !input_end_) {
        LAV_TRY(got, source_(reinterpret_cast<char*>(input_.data()), input_.size()));
        strm_.next_in = input_.data();
        strm_.avail_in = got;
        input_end_ = got == 0;
      }
      // Once the source is empty, LZMA_FINISH says that no more input will come, and `input_end_`
      // never goes back, as liblzma requires. With truncated data the calls stop making progress
      // and liblzma answers LZMA_BUF_ERROR, perhaps after one more round of the loop.
      lzma_ret r = lzma_code(&strm_, input_end_ ? LZMA_FINISH : LZMA_RUN);
      if (r == LZMA_STREAM_END) {
        // The last call may have written output as well, so its bytes are returned now and the 0
        // comes at the next read.
        ended_ = true;
        break;
      }
      if (r == LZMA_OK) continue;
      if (r == LZMA_BUF_ERROR) return damaged("data ends early");
      if (r == LZMA_MEM_ERROR) return system_error(ENOMEM);
      if (r == LZMA_MEMLIMIT_ERROR) return fail(needs_too_much_memory(name_, label_));
      if (r == LZMA_OPTIONS_ERROR)
        return fail(unsupported(in_entry(fmt::format("{} options not supported", label_), name_)));
      return damaged(r == LZMA_FORMAT_ERROR ? "not in this format" : "corrupt data");
    }
    return n - strm_.avail_out;
  }

 private:
  // Builds the full message from the reason: "header ends early" for an LZMA entry a.txt becomes:
  // invalid Zip archive: damaged LZMA data (header ends early) in "a.txt".
  Unexpected<Error> damaged(std::string_view why) const {
    return fail(invalid(in_entry(fmt::format("damaged {} data ({})", label_, why), name_)));
  }

  ByteSource source_;
  std::string name_, label_;
  std::vector<std::uint8_t> input_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  lzma_options_lzma* options_ = nullptr;
  bool input_end_ = false;
  bool ended_ = false;
};

// libzstd's streaming decoder; the data may hold several frames.
class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder(ByteSource source, std::string name)
      : source_(std::move(source)), name_(std::move(name)), input_(ZSTD_DStreamInSize()), ds_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(ds_); }

  // ZSTD_createDStream gives null when memory runs out, and a constructor cannot return an error,
  // so open_entry asks here before the first read.
  bool started() const { return ds_ != nullptr; }

  // As in LzmaDecoder, loops until there is some output, so that 0 is returned only at the end of
  // the data.
  Result<std::size_t> read(char* out, std::size_t n) override {
    ZSTD_outBuffer ob{out, n, 0};
    while (ob.pos == 0) {
      if (in_.pos == in_.size && !input_end_) {
        LAV_TRY(got, source_(input_.data(), input_.size()));
        in_ = {input_.data(), got, 0};
        input_end_ = got == 0;
      }
      std::size_t consumed_before = in_.pos;
      // The result is 0 when a frame is complete and all its output is written; any other value
      // that is no error means the frame goes on.
      std::size_t r = ZSTD_decompressStream(ds_, &ob, &in_);
      if (ZSTD_isError(r)) {
        // libzstd's streaming decoder refuses windows above 2^27 bytes by default, which are the
        // 128 MiB of the message. This is a limit of the reader and not damage, hence
        // "unsupported".
        if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge)
          return fail(unsupported(in_entry("Zstandard window larger than 128 MiB", name_)));
        return fail(invalid(in_entry(fmt::format("damaged Zstandard data ({})", ZSTD_getErrorName(r)), name_)));
      }
      // A call without progress only asks for the next frame's header.
      if (in_.pos != consumed_before || ob.pos != 0) frame_open_ = r != 0;
      if (ob.pos == 0 && input_end_ && in_.pos == in_.size) {
        // `frame_open_` starts as true, so data with no frame at all counts as cut short, as does
        // an end in the middle of a frame. After a complete frame it is false, and the end is a
        // normal one.
        if (frame_open_) return fail(invalid(in_entry("damaged Zstandard data (data ends early)", name_)));
        return std::size_t{0};
      }
    }
    return ob.pos;
  }

 private:
  ByteSource source_;
  std::string name_;
  std::vector<char> input_;
  ZSTD_DStream* ds_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool input_end_ = false;
  bool frame_open_ = true;
};

}  // namespace

// ----------------------------------------------------------------------------

ZipEntryStream::ZipEntryStream(std::shared_ptr<struct zip> archive, ZipEntry entry)
    : archive_(std::move(archive)), entry_(std::move(entry)), file_(nullptr, &zip_fclose) {}
// A move hands over the open file without changing its address, so the bare `zip_file_t*` kept by
// the decoder stays good. The stream moved from has no decoder left, which read checks.
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

// Passes the decoder's data on while counting it and updating the CRC, then compares both with the
// archive's directory at the end. The verdict comes only with the final 0, so a caller must read
// up to it before relying on the bytes. The first failure is kept and returned again by each later
// call.
Result<std::size_t> ZipEntryStream::read(char* out, std::size_t n) {
  // A read of 0 bytes could not be told from the end of the data.
  LAV_CHECK(n > 0, "ZipEntryStream::read with an empty buffer");
  LAV_CHECK(decoder_ != nullptr, "ZipEntryStream::read on a moved-from stream");
  if (failed_) return fail(*failed_);
  if (done_) return std::size_t{0};
  auto r = decoder_->read(out, n);
  if (!r) {
    failed_ = r.error();
    return fail(*failed_);
  }
  std::size_t got = *r;
  if (got == 0) {
    // The length is compared first, because data cut short would nearly always fail the CRC too,
    // and the byte counts tell more.
    if (produced_ != entry_.size)
      failed_ = invalid(in_entry(fmt::format("data ends after {} of {} bytes", produced_, entry_.size), entry_.name));
    else if (crc_ != entry_.crc32)
      failed_ = invalid(in_entry("CRC-32 mismatch", entry_.name));
    if (failed_) return fail(*failed_);
    done_ = true;
    return std::size_t{0};
  }
  // `produced_` never exceeds the declared size, so the subtraction cannot wrap, while a sum
  // could. With 100 bytes declared and 90 produced, a read of 11 fails because only 10 are left.
  if (got > entry_.size - produced_) {
    failed_ = invalid(in_entry(fmt::format("data longer than the {} bytes declared", entry_.size), entry_.name));
    return fail(*failed_);
  }
  // crc32_z takes a size_t length, where zlib's crc32 takes only an unsigned int.
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out), got));
  produced_ += got;
  return got;
}

// ----------------------------------------------------------------------------

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  auto& disk = platform::file_system();
  LAV_TRY(fd, disk.open_read(nullptr, path, platform::Links::Follow));
  LAV_TRY(info, disk.info(fd));
  if (info.kind == platform::FileKind::Folder) return system_error(EISDIR);
  // libzip takes an empty file for an empty archive; it is not one.
  if (info.size == 0) return fail(invalid("end of central directory not found (empty file)"));
  LAV_TRY(fp, platform::read_stream(std::move(fd)));

  zip_error_t err;
  zip_error_init(&err);
  // Offset 0 and length -1 stand for the file from its start to its end. On success the source
  // owns `fp`, so the failure paths further down release only the source; on failure `fp` is still
  // ours to close.
  zip_source_t* src = zip_source_filep_create(fp, 0, -1, &err);
  if (src == nullptr) {
    std::fclose(fp);
    // The message is built before zip_error_fini, since the text from zip_error_strerror can
    // belong to `err`.
    Error e = from_libzip(&err);
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  // The archive takes over the source only when it opens; after a failure the source must be freed
  // here.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    zip_source_free(src);
    // The file is open: "no such entry" here is a record of the archive
    // that is missing, such as the ZIP64 field that a size of 0xFFFFFFFF
    // calls for.
    Error e = zip_error_code_zip(&err) == ZIP_ER_NOENT ? invalid("ZIP64 field or record missing") : from_libzip(&err);
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  zip_error_fini(&err);
  // Closed with zip_discard, as nothing is ever written back. The handle is shared with each
  // ZipEntryStream, so an open stream keeps the archive alive even after the ZipArchive is gone.
  std::shared_ptr<struct zip> handle(za, [](zip_t* z) { zip_discard(z); });

  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t zs;
    zip_stat_init(&zs);
    // ZIP_FL_ENC_STRICT follows the ZIP specification for names: those not marked as UTF-8 are
    // taken as CP437 and converted to UTF-8. One entry that cannot be read makes the whole open
    // fail.
    if (zip_stat_index(za, index, ZIP_FL_ENC_STRICT, &zs) != 0) return fail(from_libzip(zip_get_error(za)));
    ZipEntry e;
    e.index = index;
    e.name = zs.name != nullptr ? zs.name : "";
    // A folder is known only by the end of its name, with the backslash accepted as well as the
    // slash. The empty name is ruled out first because it has no last character.
    e.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Archives made on Unix or macOS keep the file mode in the upper 16 bits; other systems give
    // those bits no such meaning. Attributes 0xA1FF0000 give mode 0120777, and the type bits
    // 0120000 mark a symbolic link.
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 &&
        (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X))
      e.is_symlink = ((attributes >> 16) & 0170000u) == 0120000u;
    e.encrypted = zs.encryption_method != ZIP_EM_NONE;
    e.method = zs.comp_method;
    e.size = zs.size;
    e.compressed_size = zs.comp_size;
    e.crc32 = zs.crc;
    // No entry is skipped, so a place in this list is also libzip's index; check_entry and
    // open_entry use one number for both.
    entries.push_back(std::move(e));
  }
  return ZipArchive(path, std::move(handle), std::move(entries));
}

// Judges an entry by its directory record alone, before any data is read: encryption first, then
// the declared expansion, then the method.
Status ZipArchive::check_entry(std::uint64_t index) const {
  LAV_CHECK(index < entries_.size(), "ZIP entry index out of range");
  const ZipEntry& e = entries_[index];
  if (e.encrypted) return fail(password_required());
  // The division keeps the comparison free of overflow. For 5,000,000 bytes the quotient is 5,000:
  // a compressed size of 5,000 is refused and one of 5,001 passes. The declared size can be relied
  // on for this, as ZipEntryStream fails on data that goes past it.
  if (e.size > kExpansionFloor && e.size / kMaxExpansion >= std::max<std::uint64_t>(e.compressed_size, 1))
    return fail_text(fmt::format(
        "o arquivo \"{}\" dentro do .zip se expande mais de {} vezes ao ser descompactado ({} bytes a partir de {}): "
        "parece uma bomba de compactação e não foi lido",
        e.name, kMaxExpansion, e.size, e.compressed_size));
  if (read_raw(e.method)) return {};
  bool by_libzip = e.method == zip_method::kStored || e.method == zip_method::kDeflate || e.method == zip_method::kBzip2;
  // Support for bzip2 depends on how libzip was built, so the library is asked; the 0 asks about
  // decompression.
  if (by_libzip && zip_compression_method_supported(e.method, 0) != 0) return {};
  return fail(unsupported(in_entry(fmt::format("compression method {} not supported", e.method), e.name)));
}

Result<ZipEntryStream> ZipArchive::open_entry(std::uint64_t index) const {
  LAV_TRY_STATUS(check_entry(index));
  const ZipEntry& e = entries_[index];
  bool raw = read_raw(e.method);
  // ZIP_FL_COMPRESSED makes libzip hand out the bytes as stored; without it they come already
  // decompressed.
  zip_file_t* file = zip_fopen_index(handle_.get(), index, raw ? ZIP_FL_COMPRESSED : 0);
  if (file == nullptr) return fail(from_libzip(zip_get_error(handle_.get()), e.name));
  ZipEntryStream stream(handle_, e);
  // The stream owns the file from here on, so the early returns below close it.
  stream.file_.reset(file);
  if (!raw) {
    stream.decoder_ = std::make_unique<LibzipDecoder>(file, e.name);
    return stream;
  }
  std::string name = e.name;
  // Holds the bare file pointer, which is valid because the source lives in a decoder inside the
  // stream that owns the file. It keeps the ByteSource rule that 0 means the end.
  ByteSource source = [file, name](char* buf, std::size_t n) -> Result<std::size_t> {
    zip_int64_t got = zip_fread(file, buf, n);
    if (got < 0) return fail(from_libzip(zip_file_get_error(file), name));
    return static_cast<std::size_t>(got);
  };
  switch (e.method) {
    case zip_method::kDeflate64:
      stream.decoder_ = zip_detail::make_inflate64(std::move(source), e.name);
      break;
    case zip_method::kLzma: {
      auto d = std::make_unique<LzmaDecoder>(std::move(source), e.name, "LZMA");
      // Reads the header from the front of the entry's data, so it must run once and before the
      // first read.
      LAV_TRY_STATUS(d->init_zip_lzma(e.size));
      stream.decoder_ = std::move(d);
      break;
    }
    case zip_method::kXz: {
      auto d = std::make_unique<LzmaDecoder>(std::move(source), e.name, "XZ");
      LAV_TRY_STATUS(d->init_xz());
      stream.decoder_ = std::move(d);
      break;
    }
    // Only the two Zstandard codes get here: the other methods for which read_raw is true have
    // cases above.
    default: {
      auto d = std::make_unique<ZstdDecoder>(std::move(source), e.name);
      if (!d->started()) return system_error(ENOMEM);
      stream.decoder_ = std::move(d);
      break;
    }
  }
  return stream;
}

Result<std::string> ZipArchive::read_whole(std::uint64_t index, std::uint64_t cap) const {
  // Also run by open_entry, but needed here first: it checks the index before the entry is used,
  // and an encrypted or unsupported entry is reported as such and not as too large.
  LAV_TRY_STATUS(check_entry(index));
  const ZipEntry& e = entries_[index];
  // An entry of exactly `cap` bytes is still read.
  if (e.size > cap)
    return fail_text(fmt::format(
        "o arquivo \"{}\" dentro do .zip é grande demais para ser lido de uma vez: {} bytes descompactado, "
        "acima do limite de {} bytes",
        e.name, e.size, cap));
  LAV_TRY(stream, open_entry(index));
  // Grown as the data arrives, so a size that lies costs no memory up front.
  constexpr std::uint64_t kFirstChunk = std::uint64_t{16} << 20;
  std::string out(static_cast<std::size_t>(std::min(e.size, kFirstChunk)), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used < e.size) {
        // An entry of 40 MiB grows from 16 to 32 and then to 40. `used` is above 0 here, because
        // the first buffer is empty only for an entry of size 0, so doubling always makes room.
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, std::uint64_t{used} * 2)));
      } else {
        // All declared bytes are in: the stream checks the end and the CRC.
        char probe[64];
        // The stream needs a buffer that is not empty even to report its end, hence the small
        // probe. An entry of size 0 comes straight here, so its CRC is checked too.
        LAV_TRY(tail, stream.read(probe, sizeof probe));
        LAV_CHECK(tail == 0, "ZIP stream went past its declared size");
        break;
      }
    }
    LAV_TRY(got, stream.read(out.data() + used, out.size() - used));
    if (got == 0) break;
    used += got;
  }
  out.resize(used);
  return out;
}

}  // namespace lav
