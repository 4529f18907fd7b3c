#include "platform/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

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

fs::path app_data_dir() {
  auto appdata = environment_variable("APPDATA");
  return appdata ? fs::path(*appdata) : fs::path(".");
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
