#pragma once
// The `gerar` command: the loaded conversation, cut to the period, becomes
// one minute in `pasta`, or one per source conversation in "split" mode.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "platform/result.hpp"

namespace lav {

// The sub-folder of one part in "split" mode (index from 0); the name is
// added to `used`. Names made only of dots become "conversa_{i+1}" and long
// titles are cut at a character boundary, so a part never lands outside
// `pasta`.
std::string part_folder_name(const std::optional<std::string>& title, std::size_t index,
                             std::set<std::string>& used);

// Copies what it needs out of the state, writes the minute(s) and opens
// the result when `abrir_apos_gerar` is on. Answers the written file, or
// `pasta` in split mode.
Result<std::filesystem::path> generate_minute(AppState& state, std::string_view formato,
                                              const std::filesystem::path& pasta);

}  // namespace lav
