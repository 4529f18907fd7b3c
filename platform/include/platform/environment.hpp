#pragma once
// The process's environment and the well-known folders the program expects
// in their Windows form (the application-data folder, the system folder),
// with the stand-ins this system gives for them.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace lav::platform {

// The variable's value; absent when it is not set (an empty value is a
// value).
std::optional<std::string> environment_variable(const std::string& name);

// Sets the variable in our own environment (replacing its value), for us and
// for every program we start afterwards; fails with the system's words. Only
// while no other thread reads the environment.
Status set_environment_variable(const std::string& name, const std::string& value);

// Removes the variable from our own environment, for us and for every
// program we start afterwards; fails with the system's words. Only while no
// other thread reads the environment.
Status unset_environment_variable(const std::string& name);

// The user's application-data folder, the one answer for settings, models
// and every other file of the user's: $APPDATA when set, used as it stands
// (the Windows name, which the tests set); else the XDG data folder,
// $XDG_DATA_HOME when it holds an absolute path, else ".local/share" under
// the home folder ($HOME when it holds an absolute path, else the user's
// entry in the password database); "." only when none of these can be had.
std::filesystem::path app_data_dir();

// The system's own folder, under which a relative font file lies:
// $SystemRoot when set, else "C:\Windows".
std::filesystem::path system_root_dir();

// The system temporary folder ($TMPDIR, $TMP, $TEMP or $TEMPDIR, else
// /tmp); fails, with the system's words, when it is not a folder.
Result<std::filesystem::path> system_temp_dir();

// The user's own runtime folder ($XDG_RUNTIME_DIR): absent unless the
// variable names, by an absolute path, a folder (not a link) of the user's
// that nobody else may enter.
std::optional<std::filesystem::path> user_runtime_dir();

// The user's home folder ($HOME); absent when it is not set.
std::optional<std::filesystem::path> home_dir();

// The full path of the running program's file; absent when it cannot be
// found.
std::optional<std::filesystem::path> program_path();

// The folder of the running program's file; absent when it cannot be found.
std::optional<std::filesystem::path> program_dir();

}  // namespace lav::platform
