#pragma once
// The project commands: saving, opening, a new project and the project's
// path; their rows.
#include <vector>

#include "app/dispatcher.hpp"

namespace lav {

namespace commands {

Status salvar_projeto(Call& c, const PathArgs& a);
Status abrir_projeto(Call& c, const PathArgs& a);
Status novo_projeto(Call& c);
Status projeto_path(Call& c);

}  // namespace commands

// The rows, in the order of the pages' command list.
std::vector<CommandSpec> project_commands();

}  // namespace lav
