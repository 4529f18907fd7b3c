// The commands of the loose-file queue and its export.
#include "app/loose_files.hpp"
#include "app/loose_commands.hpp"

namespace lav::commands {


// Connects the page's commands to the loose-file queue: each function unpacks its arguments, calls
// one queue operation and writes the reply into c.out. Adding, removing and clearing end in
// avulsos_estado, so their reply is the whole queue as it stands afterwards. The table at the end
// ties the command and argument names to these functions.
Status avulsos_estado(Call& c) {
  c.app.state.avulsos->data.with([&](LooseQueueData& q) { write_loose_queue_state(c.out, q); });
  return {};
}

Status avulsos_adicionar(Call& c, const AvulsosAdicionarArgs& a) {
  add_loose_files(*c.app.state.avulsos, a.paths);
  return avulsos_estado(c);
}

Status avulsos_remover(Call& c, const IdArgs& a) {
  // An item being transcribed is not erased here, just told to stop, so the reply can still list
  // it as "degravando".
  remove_loose_file(*c.app.state.avulsos, a.id);
  return avulsos_estado(c);
}

Status avulsos_limpar(Call& c) {
  clear_loose_files(*c.app.state.avulsos);
  return avulsos_estado(c);
}

// Returns once the worker is started or the items have joined a running one; results arrive later
// as events.
Status avulsos_degravar(Call& c, const AvulsosDegravarArgs& a) { return start_loose_run(c.app, a.ids, a.idioma); }

Status avulsos_cancelar(Call& c) {
  cancel_loose_run(*c.app.state.avulsos);
  return {};
}

Status avulso_ver(Call& c, const IdArgs& a) {
  // An id that is not in the list gives empty fields, not an error.
  write_value(c.out, view_loose_file(*c.app.state.avulsos, a.id));
  return {};
}

Status avulsos_texto_prontos(Call& c) {
  c.out.string(loose_ready_text(*c.app.state.avulsos));
  return {};
}

Status avulsos_exportar(Call& c, const AvulsosExportarArgs& a) {
  // On failure this returns the export's error before anything is written to c.out.
  LAV_TRY(message, export_loose_files(*c.app.state.avulsos, a.formato, a.destino));
  c.out.string(message);
  return {};
}

}  // namespace lav::commands

namespace lav {

std::vector<CommandSpec> loose_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("avulsos_estado", R::Main, &c::avulsos_estado),
      command("avulsos_adicionar", R::Main, &c::avulsos_adicionar, arg("paths", &c::AvulsosAdicionarArgs::paths)),
      command("avulsos_remover", R::Main, &c::avulsos_remover, arg("id", &c::IdArgs::id)),
      command("avulsos_limpar", R::Main, &c::avulsos_limpar),
      command("avulsos_degravar", R::Main, &c::avulsos_degravar, arg("ids", &c::AvulsosDegravarArgs::ids),
              arg("idioma", &c::AvulsosDegravarArgs::idioma)),
      command("avulsos_cancelar", R::Main, &c::avulsos_cancelar),
      command("avulso_ver", R::Main, &c::avulso_ver, arg("id", &c::IdArgs::id)),
      command("avulsos_texto_prontos", R::Main, &c::avulsos_texto_prontos),
      command("avulsos_exportar", R::Main, &c::avulsos_exportar, arg("formato", &c::AvulsosExportarArgs::formato),
              arg("destino", &c::AvulsosExportarArgs::destino)),
  };
}

}  // namespace lav
