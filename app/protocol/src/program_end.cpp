/*
 * Signals transcription, the job, the loose run and each catalogue model's download first, then
 * waits, so that running work can end early.
 */
#include "app/program_end.hpp"

#include "app/loose_files.hpp"
#include "app/models.hpp"
#include "app/runtime.hpp"
#include "app/transcription.hpp"

namespace lav {

void end_background_work(App& app) {
  AppState& state = app.state;
  cancel_transcription(state);
  state.job_abort->store(true);
  cancel_loose_run(*state.avulsos);
  for (const ModelInfo& m : kModelCatalogue) bump_download_generation(m.id);
  app.runtime.wait_idle();
}

}  // namespace lav
