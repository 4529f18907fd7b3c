// The four commands of the transcription job.
#include "app/transcription_commands.hpp"
#include "app/transcription.hpp"

namespace lav {

namespace commands {

// A refused start returns its error text to the page, so a clicked button never fails silently.
Status preparar(Call& c) { return start_transcription(c.app); }
Status pausar(Call& c) {
  pause_transcription(c.app.state);
  return {};
}
// Succeeds even when no job runs: the flag it raises stays set until the next start resets it.
Status cancelar(Call& c) {
  cancel_transcription(c.app.state);
  return {};
}
// Only a job already paused is woken; in any other state this goes through the full start checks
// and may be refused.
Status continuar(Call& c) { return resume_or_start_transcription(c.app); }

}  // namespace commands

std::vector<CommandSpec> transcription_commands() {
  using R = Runs;
  namespace c = commands;
  return {
      command("preparar", R::Main, &c::preparar),
      command("pausar", R::Main, &c::pausar),
      command("cancelar", R::Main, &c::cancelar),
      command("continuar", R::Main, &c::continuar),
  };
}

}  // namespace lav
