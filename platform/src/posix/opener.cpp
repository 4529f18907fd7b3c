// Default-application launch through the desktop's opener.
#include "platform/opener.hpp"

#include <mutex>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace lav::platform {

namespace {

std::mutex hook_mutex;
OpenHook& hook_slot() {
  static OpenHook* hook = new OpenHook;
  return *hook;
}

void launch(const std::filesystem::path& path) {
  std::error_code ec;
  // Absolute, so the path can never be read as an option of the opener.
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return;
  const std::string& p = full.native();
  if (start_detached({"gio", "open", p})) return;
  start_detached({"xdg-open", p});
}

}  // namespace

void open_with_default_app(const std::filesystem::path& path) {
  OpenHook hook;
  {
    std::lock_guard<std::mutex> l(hook_mutex);
    hook = hook_slot();
  }
  if (hook) {
    hook(path);
    return;
  }
  launch(path);
}

void open_address_with_default_app(const std::string& address) {
  auto starts_with = [&](std::string_view prefix) {
    if (address.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  // Only web addresses: never a file, an option or another program's scheme.
  if (!starts_with("http://") && !starts_with("https://")) return;
  OpenHook hook;
  {
    std::lock_guard<std::mutex> l(hook_mutex);
    hook = hook_slot();
  }
  if (hook) {
    hook(std::filesystem::path(address));
    return;
  }
  if (start_detached({"gio", "open", address})) return;
  start_detached({"xdg-open", address});
}

OpenHook set_open_hook(OpenHook hook) {
  std::lock_guard<std::mutex> l(hook_mutex);
  OpenHook old = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return old;
}

}  // namespace lav::platform
