#pragma once
// The `avulsos_*` commands: the loose-file queue, its run and its export;
// their arguments and their rows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace lav {

namespace commands {

Status avulsos_estado(Call& c);
struct AvulsosAdicionarArgs {
  std::vector<std::string> paths;
};
Status avulsos_adicionar(Call& c, const AvulsosAdicionarArgs& a);
struct IdArgs {
  std::uint64_t id = 0;
};
Status avulsos_remover(Call& c, const IdArgs& a);
Status avulsos_limpar(Call& c);
struct AvulsosDegravarArgs {
  std::vector<std::uint64_t> ids;
  std::string idioma;
};
Status avulsos_degravar(Call& c, const AvulsosDegravarArgs& a);
Status avulsos_cancelar(Call& c);
Status avulso_ver(Call& c, const IdArgs& a);
Status avulsos_texto_prontos(Call& c);
struct AvulsosExportarArgs {
  std::string formato;
  std::filesystem::path destino;
};
Status avulsos_exportar(Call& c, const AvulsosExportarArgs& a);

}  // namespace commands

// The rows, in the order of the pages' command list.
std::vector<CommandSpec> loose_commands();

}  // namespace lav
