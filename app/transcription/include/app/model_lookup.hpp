#pragma once
// The model file both transcription workers load.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lav {

inline constexpr const char* kModelNotFound =
    "modelo de degravação não encontrado (coloque models/ggml-small.bin ao lado do app)";

// In this order: the setting `model_path` when it is not empty and names an
// existing file (links followed, folders not counted; the text unchanged),
// the override path when there is one, the default "models/ggml-small.bin"
// in the program's folder when that file exists. Else the error text above.
Result<std::filesystem::path> find_whisper_model(std::string_view model_path_setting,
                                                 const std::optional<std::filesystem::path>& override_path,
                                                 const std::optional<std::filesystem::path>& program_dir);

}  // namespace lav
