// The commands of the loose-file queue and its export.
#include "app/loose_files.hpp"
#include "app/commands.hpp"

namespace lav::commands {


Status avulsos_estado(Call& c) {
  c.app.state.avulsos->data.with([&](LooseQueueData& q) { write_loose_queue_state(c.out, q); });
  return {};
}

Status avulsos_adicionar(Call& c, const AvulsosAdicionarArgs& a) {
  add_loose_files(*c.app.state.avulsos, a.paths);
  return avulsos_estado(c);
}

Status avulsos_remover(Call& c, const IdArgs& a) {
  remove_loose_file(*c.app.state.avulsos, a.id);
  return avulsos_estado(c);
}

Status avulsos_limpar(Call& c) {
  clear_loose_files(*c.app.state.avulsos);
  return avulsos_estado(c);
}

Status avulsos_degravar(Call& c, const AvulsosDegravarArgs& a) { return start_loose_run(c.app, a.ids, a.idioma); }

Status avulsos_cancelar(Call& c) {
  cancel_loose_run(*c.app.state.avulsos);
  return {};
}

Status avulso_ver(Call& c, const IdArgs& a) {
  write_value(c.out, view_loose_file(*c.app.state.avulsos, a.id));
  return {};
}

Status avulsos_texto_prontos(Call& c) {
  c.out.string(loose_ready_text(*c.app.state.avulsos));
  return {};
}

Status avulsos_exportar(Call& c, const AvulsosExportarArgs& a) {
  LAV_TRY(message, export_loose_files(*c.app.state.avulsos, a.formato, a.destino));
  c.out.string(message);
  return {};
}

}  // namespace lav::commands
