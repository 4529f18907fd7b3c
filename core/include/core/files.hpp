#pragma once
// Whole-file reading with the program's message for a file too large, and
// the text of a path. The file helpers themselves live in platform.
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/result.hpp"

namespace lav {

// Reads a whole file; fails with the system's text. Files larger than
// `max_bytes` fail with a Portuguese message instead of exhausting memory.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = std::size_t{1} << 30);

// The lossy UTF-8 text of a path.
std::string path_text(const std::filesystem::path& p);

}  // namespace lav
