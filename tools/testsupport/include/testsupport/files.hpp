#pragma once
// Whole files for the test suites: read at once, written at once.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace lav::testsupport {

// The file's bytes, empty when it cannot be read.
inline std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_whole(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lav::testsupport
