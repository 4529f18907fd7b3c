// The one table of commands. A command whose body is not built is simply
// not here, so the page gets "Command {} not found".
#include "commands.hpp"

namespace lav {

std::vector<CommandSpec> command_table() {
  using K = ArgKind;
  using R = Runs;
  namespace c = commands;
  return {
      {"estado", {}, R::main, false, false, c::estado},
      {"resumo_periodo", {{"from", K::optional_text}, {"to", K::optional_text}}, R::main, false, false, c::resumo_periodo},
      {"get_settings", {}, R::main, false, false, c::get_settings},
      {"set_settings", {{"novo", K::settings}}, R::main, false, false, c::set_settings},
      {"get_force_cpu", {}, R::main, false, false, c::get_force_cpu},
      {"set_force_cpu", {{"on", K::boolean}}, R::main, false, false, c::set_force_cpu},
      {"app_info", {}, R::main, false, false, c::app_info},
  };
}

}  // namespace lav
