// The commands of the review page.
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/review.hpp"
#include "media/media_fetch.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace commands {

Status preview_conferencia(Call& c) {
  LAV_TRY(rows, review_rows(c.app.state));
  serialize_review_rows(c.out, rows);
  return {};
}

Status conferencia_pendente(Call& c) {
  c.out.u64(pending_review(c.app.state));
  return {};
}

Status set_conferido(Call& c, const SetConferidoArgs& a) {
  set_reviewed(c.app.state, a.filename, a.reviewed);
  return {};
}

Status set_degravacao(Call& c, const SetDegravacaoArgs& a) {
  set_edited_text(c.app.state, a.filename, a.texto);
  return {};
}

Status abrir_midia(Call& c, const FilenameArgs& a) { return open_media_file(c.app.state, a.filename); }

Status audio_data_url(Call& c, const FilenameArgs& a) {
  LAV_TRY(url, media_data_url(c.app.state, a.filename));
  c.out.string(url);
  return {};
}

// Loads the named files into the process-wide cache, one after the other,
// ignoring every failure; nothing without an export path.
Status prewarm_audio(Call& c, const PrewarmAudioArgs& a) {
  std::optional<fs::path> origin = c.app.state.export_path.get();
  if (!origin) return {};
  for (const std::string& name : a.filenames) (void)cached_media_bytes(*origin, name);
  return {};
}

}  // namespace commands

}  // namespace lav
