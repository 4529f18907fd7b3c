// The one table of commands, in the order of the pages' command list. A
// command whose body is not built is simply not here, so the page gets
// "Command {} not found".
#include "app/fonts.hpp"
#include "commands.hpp"

namespace lav {

// Builds the table afresh on each call and returns it by value, so a caller with repeated lookups
// does better to keep its copy. A row holds the name the pages call, the arguments with their
// kinds, the Runs choice, two flags and the body. The bodies declared in commands.hpp share one
// form, taking a Call& and returning a Status.
std::vector<CommandSpec> command_table() {
  using K = ArgKind;
  using R = Runs;
  namespace c = commands;
  // The order of a row's arguments matters, since a body can read them by position: salvar_projeto
  // and abrir_projeto take their path with args.text(0). Rows such as gerar and set_degravacao
  // hold two K::text arguments, so swapping those would still match the kinds while changing what
  // each position holds. The second flag is set only for preparar and continuar, the two commands
  // that can start the transcription job, and the first is false in every row.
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
      {"gerar", {{"formato", K::text}, {"pasta", K::text}}, R::task, false, false, c::gerar},
      {"listar_fontes", {}, R::main, false, false, c::listar_fontes},
      {"get_settings", {}, R::main, false, false, c::get_settings},
      {"set_settings", {{"novo", K::settings}}, R::main, false, false, c::set_settings},
      {"active_backend", {}, R::task_pool, false, false, c::active_backend},
      {"get_force_cpu", {}, R::main, false, false, c::get_force_cpu},
      {"set_force_cpu", {{"on", K::boolean}}, R::main, false, false, c::set_force_cpu},
      {"modelo_requer_aviso", {{"path", K::text}}, R::main, false, false, c::modelo_requer_aviso},
      {"app_info", {}, R::main, false, false, c::app_info},
      {"preparar", {}, R::main, false, true, c::preparar},
      {"pausar", {}, R::main, false, false, c::pausar},
      {"cancelar", {}, R::main, false, false, c::cancelar},
      {"continuar", {}, R::main, false, true, c::continuar},
      {"preview_conferencia", {}, R::main, false, false, c::preview_conferencia},
      {"conferencia_pendente", {}, R::main, false, false, c::conferencia_pendente},
      {"set_conferido", {{"filename", K::text}, {"reviewed", K::boolean}}, R::main, false, false, c::set_conferido},
      {"set_degravacao", {{"filename", K::text}, {"texto", K::text}}, R::main, false, false, c::set_degravacao},
      {"audio_data_url", {{"filename", K::text}}, R::main, false, false, c::audio_data_url},
      {"abrir_midia", {{"filename", K::text}}, R::main, false, false, c::abrir_midia},
      {"prewarm_audio", {{"filenames", K::text_array}}, R::task_pool, false, false, c::prewarm_audio},
  };
}

}  // namespace lav
