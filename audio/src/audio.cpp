// Routing of decode_to_16k_mono, error messages and the byte sources.
#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "audio/steps.hpp"
#include "core/text.hpp"
#include "platform/c_stdio.hpp"

namespace lav::audio {

std::string AudioError::message() const {
  switch (kind) {
    case AudioErrorKind::Io: return "falha de E/S ao ler o áudio: " + detail;
    case AudioErrorKind::Unsupported: return "formato de áudio não suportado: " + detail;
    case AudioErrorKind::Decode: return "falha ao decodificar o áudio: " + detail;
    case AudioErrorKind::Resample: return "falha ao reamostrar o áudio: " + detail;
    case AudioErrorKind::Empty: return "o arquivo de áudio não contém amostras";
  }
  // Each case above returns, so this is reached only by a value outside the five enumerators.
  LAV_CHECK(false, "unknown AudioErrorKind");
}

namespace {
// Takes the code as an argument so that a caller can save errno before a cleanup call overwrites
// it.
std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }
}  // namespace

// --- FileSource ------------------------------------------------------------

Result<FileSource, AudioError> FileSource::open(const std::filesystem::path& path) {
  std::FILE* f = platform::open_c_file_for_reading(path);
  if (f == nullptr) return fail(AudioError{AudioErrorKind::Io, errno_text(errno)});
  // Our callers buffer themselves.
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::uint64_t size = 0;
  if (platform::c_file_size(f, size) != 0) {
    // Saved first because fclose may set errno itself.
    const int err = errno;
    std::fclose(f);
    return fail(AudioError{AudioErrorKind::Io, errno_text(err)});
  }
  // From here the FileSource owns the handle, and its destructor closes it.
  return FileSource(f, size);
}

FileSource::FileSource(FileSource&& other) noexcept : f_(other.f_), size_(other.size_), pos_(other.pos_) {
  // The moved-from object must hold null, or both destructors would close the same handle.
  other.f_ = nullptr;
}

FileSource::~FileSource() {
  if (f_ != nullptr) std::fclose(f_);
}

// Short reads are continued until n bytes are in, so a count below n means the end of the file or
// a failure after some bytes had arrived.
Result<std::size_t, std::string> FileSource::read(std::uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t r = std::fread(dst + got, 1, n - got, f_);
    got += r;
    if (r == 0) {
      if (std::ferror(f_)) {
        const int err = errno;
        // The stream's error flag is sticky. Clearing it lets the next call try the read afresh
        // instead of finding the old error.
        std::clearerr(f_);
        if (got > 0) break;  // report the failure on the next call
        return fail(errno_text(err));
      }
      break;  // end of file
    }
  }
  pos_ += got;
  return got;
}

// pos_ changes only once the seek has succeeded.
Result<void, std::string> FileSource::seek(std::uint64_t pos) {
  const int rc = platform::seek_c_file(f_, pos);
  if (rc != 0) return fail(errno_text(errno));
  pos_ = pos;
  return {};
}

// --- MemorySource ----------------------------------------------------------

Result<std::size_t, std::string> MemorySource::read(std::uint8_t* dst, std::size_t n) {
  // A seek may have left the position past the end. This test makes that an ordinary end of data
  // and keeps the subtraction below from wrapping.
  if (pos_ >= bytes_.size()) return std::size_t{0};
  const std::size_t take = std::min<std::uint64_t>(n, bytes_.size() - pos_);
  std::copy_n(bytes_.data() + pos_, take, dst);
  pos_ += take;
  return take;
}

Result<void, std::string> MemorySource::seek(std::uint64_t pos) {
  pos_ = pos;
  return {};
}

// --- Routing ---------------------------------------------------------------

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const auto name8 = path.filename().u8string();
  const std::string name(name8.begin(), name8.end());
  const auto dot = name.rfind('.');
  // A name that only starts with a dot, such as ".ogg", has no extension, while "a.b.ogg" gives
  // "ogg" and "a." gives an empty one.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// The answer rests on the name alone. The Ogg road is provisional: decode_media_file looks at the
// first packet and may still turn to the general road.
Road road_for(const std::filesystem::path& path) {
  const auto ext = file_extension(path);
  if (!ext) return Road::General;
  const std::string lower = ascii_lower(*ext);
  if (lower == "mp4" || lower == "m4v" || lower == "mov") return Road::Mp4;
  if (lower == "ogg" || lower == "oga" || lower == "opus") return Road::Ogg;
  return Road::General;
}

Result<std::vector<float>, AudioError> decode_to_16k_mono(const std::filesystem::path& path) {
  // Buffers grow with what is decoded; a file that decodes to more than the
  // machine can hold is that file's failure, not the program's end.
  try {
    auto samples = road_for(path) == Road::Mp4 ? decode_mp4_aac(path) : decode_media_file(path);
    // The resampler's ripple may carry a full-scale signal past full scale.
    if (samples)
      for (float& s : *samples) s = full_scale(s);
    return samples;
  } catch (const std::bad_alloc&) {
    // Same answer as for length_error below, which a vector throws when asked to grow past its
    // maximum size.
    return fail(AudioError{AudioErrorKind::Decode, "memória insuficiente para decodificar o áudio"});
  } catch (const std::length_error&) {
    return fail(AudioError{AudioErrorKind::Decode, "memória insuficiente para decodificar o áudio"});
  }
}

}  // namespace lav::audio
