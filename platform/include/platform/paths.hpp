#pragma once
// Where the running program lies.
#include <filesystem>
#include <optional>

namespace lav::platform {

// The folder of the running program's file; absent when it cannot be found.
std::optional<std::filesystem::path> program_dir();

}  // namespace lav::platform
