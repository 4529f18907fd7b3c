#include "app/backend.hpp"
#include "app/start.hpp"
#include "gtk/gtk_engine.hpp"
#include "media/temp_folders.hpp"
#include "shell/application.hpp"

int main(int argc, char** argv) {
  // The relaunch, the CUDA guard and the probe come before anything else,
  // our temporary folders included.
  const std::vector<std::string> args = lav::forwarded_args(argc, argv);
  if (auto code = lav::run_start(lav::system_start_host(), args, [] { return lav::detect_backend(); }))
    return *code;
  lav::TempFolderSession temp_folders;  // our temporary folders, cleared at start and end
  return lav::shell::run_application(args, lav::shell::gtk::make_engine);
}
