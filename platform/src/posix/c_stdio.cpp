#include "platform/c_stdio.hpp"

#include <sys/types.h>

namespace lav::platform {

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::FILE* open_c_file_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

int seek_c_file(std::FILE* f, std::uint64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET); }

}  // namespace lav::platform
