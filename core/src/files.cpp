/*
 * Reads a file within a byte limit, failing with a message that names the path when nothing comes
 * back, and renders paths as text.
 */
#include "core/files.hpp"

#include "core/text.hpp"

namespace lav {

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  LAV_TRY(bytes, read_file_within(path, max_bytes));
  if (!bytes) return fail_text("arquivo grande demais para ser lido: " + path_text(path));
  return std::move(*bytes);
}

std::string path_text(const std::filesystem::path& p) { return decode_utf8_lossy(p.native(), false); }

}  // namespace lav
