// The one table of commands, in the order of the pages' command list. A
// command whose body is not built is simply not here, so the page gets
// "Command {} not found".
#include "app/commands.hpp"

namespace lav {

std::vector<CommandSpec> command_table() {
  using R = Runs;
  namespace c = commands;
  return {
      command("analisar_export", R::Task, &c::analisar_export, arg("path", &c::PathArgs::path)),
      command("meta_conversas", R::Main, &c::meta_conversas),
      command("meta_selecionar", R::Main, &c::meta_selecionar, arg("indices", &c::MetaSelecionarArgs::indices),
              arg("modo", &c::MetaSelecionarArgs::modo)),
      command("abrir_projeto", R::Task, &c::abrir_projeto, arg("path", &c::PathArgs::path)),
      command("salvar_projeto", R::Task, &c::salvar_projeto, arg("path", &c::PathArgs::path)),
      command("novo_projeto", R::Main, &c::novo_projeto),
      command("projeto_path", R::Main, &c::projeto_path),
      command("estado", R::Main, &c::estado),
      command("resumo_periodo", R::Main, &c::resumo_periodo, arg("from", &c::ResumoPeriodoArgs::from),
              arg("to", &c::ResumoPeriodoArgs::to)),
      command("gerar", R::Task, &c::gerar, arg("formato", &c::GerarArgs::formato), arg("pasta", &c::GerarArgs::pasta)),
      command("listar_fontes", R::Main, &c::listar_fontes),
      command("get_settings", R::Main, &c::get_settings),
      command("set_settings", R::Main, &c::set_settings, arg("novo", &c::SetSettingsArgs::novo)),
      command("active_backend", R::TaskPool, &c::active_backend),
      command("get_force_cpu", R::Main, &c::get_force_cpu),
      command("set_force_cpu", R::Main, &c::set_force_cpu, arg("on", &c::SetForceCpuArgs::on)),
      command("modelo_requer_aviso", R::Main, &c::modelo_requer_aviso, arg("path", &c::PathArgs::path)),
      command("app_info", R::Main, &c::app_info),
      command("preparar", R::Main, &c::preparar),
      command("pausar", R::Main, &c::pausar),
      command("cancelar", R::Main, &c::cancelar),
      command("continuar", R::Main, &c::continuar),
      command("preview_conferencia", R::Main, &c::preview_conferencia),
      command("conferencia_pendente", R::Main, &c::conferencia_pendente),
      command("set_conferido", R::Main, &c::set_conferido, arg("filename", &c::SetConferidoArgs::filename),
              arg("reviewed", &c::SetConferidoArgs::reviewed)),
      command("set_degravacao", R::Main, &c::set_degravacao, arg("filename", &c::SetDegravacaoArgs::filename),
              arg("texto", &c::SetDegravacaoArgs::texto)),
      command("audio_data_url", R::Main, &c::audio_data_url, arg("filename", &c::FilenameArgs::filename)),
      command("abrir_midia", R::Main, &c::abrir_midia, arg("filename", &c::FilenameArgs::filename)),
      command("prewarm_audio", R::TaskPool, &c::prewarm_audio, arg("filenames", &c::PrewarmAudioArgs::filenames)),
      command("listar_modelos", R::Main, &c::listar_modelos),
      command("baixar_modelo", R::Main, &c::baixar_modelo, arg("id", &c::ModelIdArgs::id)),
      command("cancelar_download", R::Main, &c::cancelar_download, arg("id", &c::ModelIdArgs::id)),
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
