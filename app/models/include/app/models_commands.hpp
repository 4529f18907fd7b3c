#pragma once
// The model commands: the catalogue, a download and its cancelling; their
// arguments and their rows.
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace lav {

namespace commands {

struct ModelIdArgs {
  std::string id;
};
Status listar_modelos(Call& c);
Status baixar_modelo(Call& c, const ModelIdArgs& a);
Status cancelar_download(Call& c, const ModelIdArgs& a);

}  // namespace commands

// The rows, in the order of the pages' command list.
std::vector<CommandSpec> models_commands();

}  // namespace lav
