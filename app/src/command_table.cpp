// The one table of commands. A command whose body is not built is simply
// not here, so the page gets "Command {} not found".
#include "commands.hpp"

namespace lav {

std::vector<CommandSpec> command_table() {
  using K = ArgKind;
  using R = Runs;
  namespace c = commands;
  return {
      {"analisar_export", {{"path", K::text}}, R::task, false, false, c::analisar_export},
      {"meta_conversas", {}, R::main, false, false, c::meta_conversas},
      {"meta_selecionar", {{"indices", K::uint_array}, {"modo", K::text}}, R::main, false, false, c::meta_selecionar},
      {"abrir_projeto", {{"path", K::text}}, R::task, false, false, c::abrir_projeto},
      {"salvar_projeto", {{"path", K::text}}, R::task, false, false, c::salvar_projeto},
      {"novo_projeto", {}, R::main, false, false, c::novo_projeto},
      {"projeto_path", {}, R::main, false, false, c::projeto_path},
      {"estado", {}, R::main, false, false, c::estado},
      {"resumo_periodo", {{"from", K::optional_text}, {"to", K::optional_text}}, R::main, false, false, c::resumo_periodo},
      {"get_settings", {}, R::main, false, false, c::get_settings},
      {"set_settings", {{"novo", K::settings}}, R::main, false, false, c::set_settings},
      {"get_force_cpu", {}, R::main, false, false, c::get_force_cpu},
      {"set_force_cpu", {{"on", K::boolean}}, R::main, false, false, c::set_force_cpu},
      {"app_info", {}, R::main, false, false, c::app_info},
      {"gerar", {{"formato", K::text}, {"pasta", K::text}}, R::task, false, false, c::gerar},
  };
}

}  // namespace lav
