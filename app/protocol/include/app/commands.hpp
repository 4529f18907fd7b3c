#pragma once
// Command bodies, registered in command_table.cpp, and the arguments each
// takes (one member per JSON key of its row).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/settings.hpp"
#include "app/summary.hpp"

namespace lav::commands {

// The arguments of the commands that take one path or one media file name.
struct PathArgs {
  std::filesystem::path path;
};
struct FilenameArgs {
  std::string filename;
};

// Import and the conversation picker.
Status analisar_export(Call& c, const PathArgs& a);
// Imports the chat export at the chosen path into the working state,
// whichever of the known formats it holds.
Result<ExportSummary> import_export_path(const std::filesystem::path& chosen, AppState& state);
// Whether one of the export finders finds an export at the path.
bool recognises_export(const std::filesystem::path& origin);
Status meta_conversas(Call& c);
struct MetaSelecionarArgs {
  std::vector<std::uint64_t> indices;
  std::string modo;
};
Status meta_selecionar(Call& c, const MetaSelecionarArgs& a);

// Projects and the session.
Status salvar_projeto(Call& c, const PathArgs& a);
Status abrir_projeto(Call& c, const PathArgs& a);
Status novo_projeto(Call& c);
Status projeto_path(Call& c);
Status estado(Call& c);
struct ResumoPeriodoArgs {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
Status resumo_periodo(Call& c, const ResumoPeriodoArgs& a);

// The minute.
struct GerarArgs {
  std::string formato;
  std::filesystem::path pasta;
};
Status gerar(Call& c, const GerarArgs& a);

// Settings and the machine.
Status get_settings(Call& c);
struct SetSettingsArgs {
  Settings novo;
};
Status set_settings(Call& c, const SetSettingsArgs& a);
Status active_backend(Call& c);
Status get_force_cpu(Call& c);
struct SetForceCpuArgs {
  bool on = false;
};
Status set_force_cpu(Call& c, const SetForceCpuArgs& a);
Status modelo_requer_aviso(Call& c, const PathArgs& a);
Status app_info(Call& c);
Status listar_fontes(Call& c);

// Transcription job.
Status preparar(Call& c);
Status pausar(Call& c);
Status cancelar(Call& c);
Status continuar(Call& c);

// Review and the media of the review page.
Status preview_conferencia(Call& c);
Status conferencia_pendente(Call& c);
struct SetConferidoArgs {
  std::string filename;
  bool reviewed = false;
};
Status set_conferido(Call& c, const SetConferidoArgs& a);
struct SetDegravacaoArgs {
  std::string filename;
  std::string texto;
};
Status set_degravacao(Call& c, const SetDegravacaoArgs& a);
Status abrir_midia(Call& c, const FilenameArgs& a);
Status audio_data_url(Call& c, const FilenameArgs& a);
struct PrewarmAudioArgs {
  std::vector<std::string> filenames;
};
Status prewarm_audio(Call& c, const PrewarmAudioArgs& a);

// Models.
struct ModelIdArgs {
  std::string id;
};
Status listar_modelos(Call& c);
Status baixar_modelo(Call& c, const ModelIdArgs& a);
Status cancelar_download(Call& c, const ModelIdArgs& a);
// The loose-file queue and its export.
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

}  // namespace lav::commands
