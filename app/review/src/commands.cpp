// The commands of the review page.
#include <filesystem>
#include <optional>
#include <string>

#include "app/review_commands.hpp"
#include "app/review.hpp"
#include "media/media_fetch.hpp"

namespace lav {

namespace fs = std::filesystem;

namespace commands {

Status preview_conferencia(Call& c) {
  // On failure LAV_TRY returns from here, before anything is written to the output.
  LAV_TRY(rows, review_rows(c.app.state));
  serialize_review_rows(c.out, rows);
  return {};
}

Status conferencia_pendente(Call& c) {
  c.out.u64(pending_review(c.app.state));
  return {};
}

Status set_conferido(Call& c, const SetConferidoArgs& a) {
  // set_reviewed reports nothing back, so this command answers success for whatever name it gets.
  set_reviewed(c.app.state, a.filename, a.reviewed);
  return {};
}

Status set_degravacao(Call& c, const SetDegravacaoArgs& a) {
  set_edited_text(c.app.state, a.filename, a.texto);
  return {};
}

Status abrir_midia(Call& c, const FilenameArgs& a) { return open_media_file(c.app.state, a.filename); }

Status audio_data_url(Call& c, const FilenameArgs& a) {
  // The whole file is answered as text in memory: Base64 turns 3 bytes into 4 characters, so a
  // file at the 64 MiB limit gives about 85 MiB. A larger one fails here.
  LAV_TRY(url, media_data_url(c.app.state, a.filename));
  c.out.string(url);
  return {};
}

// Loads the named files into the process-wide cache, one after the other,
// ignoring every failure; nothing without an export path.
Status prewarm_audio(Call& c, const PrewarmAudioArgs& a) {
  // Copied once, so every name is looked up in the same export even if the state's path changes
  // during the loop.
  std::optional<fs::path> origin = c.app.state.export_path.get();
  if (!origin) return {};
  for (const std::string& name : a.filenames) (void)cached_media_bytes(*origin, name);
  return {};
}

}  // namespace commands

std::vector<CommandSpec> review_commands() {
  using R = Runs;
  namespace c = commands;
  // The quoted keys are what the pages send, and each is tied to one member of the argument
  // struct; a row naming a member twice stops the program. Only prewarm_audio runs in the task
  // pool, as loading a list of files would hold up the main thread.
  return {
      command("preview_conferencia", R::Main, &c::preview_conferencia),
      command("conferencia_pendente", R::Main, &c::conferencia_pendente),
      command("set_conferido", R::Main, &c::set_conferido, arg("filename", &c::SetConferidoArgs::filename),
              arg("reviewed", &c::SetConferidoArgs::reviewed)),
      command("set_degravacao", R::Main, &c::set_degravacao, arg("filename", &c::SetDegravacaoArgs::filename),
              arg("texto", &c::SetDegravacaoArgs::texto)),
      command("audio_data_url", R::Main, &c::audio_data_url, arg("filename", &c::FilenameArgs::filename)),
      command("abrir_midia", R::Main, &c::abrir_midia, arg("filename", &c::FilenameArgs::filename)),
      command("prewarm_audio", R::TaskPool, &c::prewarm_audio, arg("filenames", &c::PrewarmAudioArgs::filenames)),
  };
}

}  // namespace lav
