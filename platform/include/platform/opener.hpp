#pragma once
// Opening a file or folder with the desktop's default application. The
// launch is detached and its failure ignored; tests replace the launcher
// with a hook that records the call.
#include <filesystem>
#include <functional>
#include <string>

namespace lav::platform {

using OpenHook = std::function<void(const std::filesystem::path&)>;

// Starts the desktop's opener ("gio open", else "xdg-open") with the
// absolute path as its own argument, never through a shell; returns at
// once.
void open_with_default_app(const std::filesystem::path& path);

// Opens a web address ("http://" or "https://" only, ASCII case ignored)
// in the desktop's default browser; any other address is ignored. Detached,
// its failure ignored, through the same hook as files.
void open_address_with_default_app(const std::string& address);

// Replaces the launcher (an empty hook restores the real one) and answers
// the one it replaces.
OpenHook set_open_hook(OpenHook hook);

}  // namespace lav::platform
