/*
 * Reads and changes the process environment and works out the program's folders from it, the
 * password database and /proc. Each folder has its own rule for a missing value: app data ends at
 * the current folder, the runtime folder becomes nullopt, and only the temp folder reports an
 * error text. The runtime folder is also checked on disk before it is handed out.
 */
#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"

namespace lav::platform {

namespace fs = std::filesystem;

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Status set_environment_variable(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return errno_error();
  return {};
}

Status unset_environment_variable(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) return errno_error();
  return {};
}

namespace {

// The variable's value when it is an absolute path; the XDG rules take a
// relative or empty one as not set.
std::optional<fs::path> absolute_variable(const char* name) {
  auto value = environment_variable(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// The home folder of the user we run as, from the password database.
std::optional<fs::path> home_of_user() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit; the buffer doubles up to 1 MiB, so from 16384 bytes it
  // grows at most six times. Other failures leave found null.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // pw_dir points into buffer, so the path must be copied out before the buffer is destroyed.
  return fs::path(found->pw_dir);
}

}  // namespace

fs::path app_data_dir() {
  // APPDATA wins on this system too and is taken as it stands, even relative or empty; the later
  // variables must be absolute. With only HOME=/home/u set, the result is /home/u/.local/share.
  if (auto appdata = environment_variable("APPDATA")) return fs::path(*appdata);
  if (auto xdg = absolute_variable("XDG_DATA_HOME")) return *xdg;
  auto home = absolute_variable("HOME");
  if (!home) home = home_of_user();
  if (home) return *home / ".local" / "share";
  return fs::path(".");
}

fs::path system_root_dir() {
  auto root = environment_variable("SystemRoot");
  return root ? fs::path(*root) : fs::path("C:\\Windows");
}

Result<fs::path> system_temp_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail_text(ec.message());
  return tmp;
}

std::optional<fs::path> user_runtime_dir() {
  auto value = environment_variable("XDG_RUNTIME_DIR");
  if (!value || value->empty()) return std::nullopt;
  fs::path dir(*value);
  if (!dir.is_absolute()) return std::nullopt;
  // With Links::Refuse a symlink is reported as itself and so is not a Folder. Mode 0700 passes;
  // 0750 leaves 050 under the mask and is refused.
  auto info = file_system().info(nullptr, dir, Links::Refuse);
  if (!info || info->kind != FileKind::Folder || !info->owned_by_user || (info->mode & 077) != 0)
    return std::nullopt;
  return dir;
}

std::optional<fs::path> home_dir() {
  auto home = environment_variable("HOME");
  if (!home) return std::nullopt;
  return fs::path(*home);
}

std::optional<fs::path> program_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> program_dir() {
  const auto exe = program_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace lav::platform
