#pragma once
// The end of the run: every long work still going (the transcription job,
// the loose-file worker, model downloads) is told to stop and waited for,
// with the tasks and the blocking work, before anything they report to is
// taken down.
#include "app/events.hpp"

namespace lav {

// Cancels the job (a pause included, and the file it is transcribing), the
// loose-file run and every model download, then waits until the runtime is
// idle. Nothing of the work is kept beyond what it had stored.
void end_background_work(App& app);

}  // namespace lav
