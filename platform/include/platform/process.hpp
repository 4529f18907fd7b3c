#pragma once
// Starting another program, never through a shell: detached from ours (its
// standard streams closed off, in a session of its own), or in our place
// (inheriting our standard streams). Either is reaped in the background
// when it ends, and neither inherits any other open file of ours, nor the
// raised limit on open files below.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lav::platform {

// Variables the started program sees on top of ours (one of the same name
// is replaced).
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (looked up on the search path when it names no folder)
// with the whole vector as its arguments; returns at once, true when the
// program started. An empty vector starts nothing.
bool start_detached(const std::vector<std::string>& argv, const EnvironmentOverrides& extra_environment = {});

// Starts the program file at `program` (the search path is not used) with
// that path as its first argument and `args` after it, unchanged. It
// inherits our standard streams, working folder, session and environment
// (with the overrides). Returns at once, true when the program started;
// false for a missing file, one we may not run or one that is no program.
bool start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const EnvironmentOverrides& extra_environment = {});

// Raises the process's limit on open files to the most the system allows
// it (its hard limit) and answers the limit now in force. Programs started
// afterwards get the limit the process had before, as they would have
// without it. Meant for the start, before other threads run.
std::uint64_t raise_open_file_limit();

}  // namespace lav::platform
