#include "app/backend.hpp"
#include "app/start.hpp"
#include "gtk/gtk_engine.hpp"
#include "media/temp_folders.hpp"
#include "platform/process.hpp"
#include "shell/application.hpp"

int main(int argc, char** argv) {
  // Room for the program's own files whatever the peers of its media server
  // hold; the programs it starts get the usual limit back.
  lav::platform::raise_open_file_limit();
  // The relaunch, the CUDA guard and the probe come before anything else,
  // our temporary folders included.
  const std::vector<std::string> args = lav::forwarded_args(argc, argv);
  if (auto code = lav::run_start(lav::system_start_host(), args, [] { return lav::detect_backend(); }))
    return *code;
  lav::TempFolderSession temp_folders;  // gone instances' temporary folders cleared at start, ours at the end
  return lav::shell::run_application(args, lav::shell::gtk::make_engine);
}
