#pragma once
// The engine over GTK 3 and WebKitGTK 4.1.
#include <memory>

#include "shell/application.hpp"
#include "shell/engine.hpp"

namespace lav::shell::gtk {

// Opens the display and builds the web context: the stored pages under
// "lavrato://app/", "lavrato-audio" for fetches, the automation only when
// `setup.automation`. Fails with a text for the clerk when no display can be
// opened.
Result<std::unique_ptr<Engine>> make_engine(const EngineSetup& setup);

}  // namespace lav::shell::gtk
