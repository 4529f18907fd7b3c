#pragma once
// The application builder: after the start has decided that this program
// runs itself, it builds the working state, the dispatcher, the media
// server and the engine, creates the window "main" from the application
// context, runs the setup hook and hands the main thread to the engine's
// loop for the rest of the run.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/review.hpp"
#include "app/state.hpp"
#include "shell/engine.hpp"
#include "shell/stored_pages.hpp"

namespace lav::shell {

// The fixed description the shell starts with.
struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  WindowOptions main_window;
  const AssetTables* tables = nullptr;
};

inline constexpr Size kMainWindowSize{1080, 790};
inline constexpr Size kMainWindowMinSize{1000, 720};
inline constexpr std::size_t kContextThreadStack = std::size_t{8} << 20;

AppContext app_context(const AssetTables& tables);

// How the program was started, as the shell reads its arguments.
struct ShellOptions {
  // Started by the WebDriver driver ("--automation"): the automation and
  // the developer tools are on, and the dialogs answer from the queue.
  bool automation = false;
  // "--dialog-answers=FILE": the queue's file, read only with automation.
  std::optional<std::string> dialog_answers;
};

ShellOptions shell_options(const std::vector<std::string>& args);

// What an engine is built with.
struct EngineSetup {
  const AppContext& context;
  bool automation = false;
  std::string media_origin;  // the loopback media server's origin
  std::string page_script;   // put into every page before its scripts
  // The custom scheme "lavrato-audio", for fetches.
  std::function<void(MediaRequest, MediaResponder)> media_scheme;
};

using EngineFactory = std::function<Result<std::unique_ptr<Engine>>(const EngineSetup&)>;

// The setup hook: the main window's browser keys off, the settings file
// loaded into the working state. Never fails.
void setup_main_window(Engine& engine, AppState& state);

// Builds and runs the application; the exit code when the loop ends.
int run_application(const std::vector<std::string>& args, const EngineFactory& make_engine);

}  // namespace lav::shell
