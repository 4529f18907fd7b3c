#pragma once
// The import commands: the chosen export read into the working state and the
// picker of a multi-conversation export; their arguments and their rows.
#include <cstdint>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace lav {

namespace commands {

Status analisar_export(Call& c, const PathArgs& a);
Status meta_conversas(Call& c);
struct MetaSelecionarArgs {
  std::vector<std::uint64_t> indices;
  std::string modo;
};
Status meta_selecionar(Call& c, const MetaSelecionarArgs& a);

}  // namespace commands

// The rows, in the order of the pages' command list.
std::vector<CommandSpec> import_commands();

}  // namespace lav
