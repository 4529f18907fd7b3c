#pragma once
// The four job commands and their rows.
#include <vector>

#include "app/dispatcher.hpp"

namespace lav {

namespace commands {

Status preparar(Call& c);
Status pausar(Call& c);
Status cancelar(Call& c);
Status continuar(Call& c);

}  // namespace commands

// The rows, in the order of the pages' command list.
std::vector<CommandSpec> transcription_commands();

}  // namespace lav
