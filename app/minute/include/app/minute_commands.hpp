#pragma once
// The minute's commands: `gerar` and the installed font families; their
// arguments and their rows.
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace lav {

namespace commands {

struct GerarArgs {
  std::string formato;
  std::filesystem::path pasta;
};
Status gerar(Call& c, const GerarArgs& a);
Status listar_fontes(Call& c);

}  // namespace commands

// The rows, in the order of the pages' command list.
std::vector<CommandSpec> minute_commands();

}  // namespace lav
