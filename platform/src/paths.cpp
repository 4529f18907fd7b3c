/*
 * Finds the folder of the running executable through Linux's /proc/self/exe link, answering
 * nullopt when the link can't be read.
 */
#include "platform/paths.hpp"

#include <system_error>

namespace lav::platform {

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace lav::platform
