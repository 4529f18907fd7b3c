#pragma once
// Command bodies, registered in command_table.cpp.
#include <filesystem>

#include "app/dispatcher.hpp"
#include "app/summary.hpp"

namespace lav::commands {

// Import and the conversation picker.
Status analisar_export(Call& c);
// The import of a chosen path into the working state.
Result<ExportSummary> analyse_export(const std::filesystem::path& chosen, AppState& state);
Status meta_conversas(Call& c);
Status meta_selecionar(Call& c);

// Projects and the session.
Status salvar_projeto(Call& c);
Status abrir_projeto(Call& c);
Status novo_projeto(Call& c);
Status projeto_path(Call& c);
Status estado(Call& c);
Status resumo_periodo(Call& c);

// The minute.
Status gerar(Call& c);

// Settings and the machine.
Status get_settings(Call& c);
Status set_settings(Call& c);
Status active_backend(Call& c);
Status get_force_cpu(Call& c);
Status set_force_cpu(Call& c);
Status modelo_requer_aviso(Call& c);
Status app_info(Call& c);

// Transcription job.
Status preparar(Call& c);
Status pausar(Call& c);
Status cancelar(Call& c);
Status continuar(Call& c);

// Review and the media of the review page.
Status preview_conferencia(Call& c);
Status conferencia_pendente(Call& c);
Status set_conferido(Call& c);
Status set_degravacao(Call& c);
Status abrir_midia(Call& c);
Status audio_data_url(Call& c);
Status prewarm_audio(Call& c);

}  // namespace lav::commands
