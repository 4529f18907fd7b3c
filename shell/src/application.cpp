// The application builder and the setup hook of the main window.
#include "shell/application.hpp"

#include <cstdio>
#include <mutex>

#include "app/dispatcher.hpp"
#include "app/program_end.hpp"
#include "app/settings.hpp"
#include "lavrato/version.hpp"
#include "platform/environment.hpp"
#include "platform/thread.hpp"
#include "shell/bridge.hpp"
#include "shell/media_server.hpp"

namespace lav::shell {

namespace {

// The runtime's main thread is the engine's loop; the engine comes after
// the runtime, and once the loop has ended what is posted is dropped.
class EngineExecutor : public MainExecutor {
 public:
  void set(Engine* engine) {
    std::lock_guard<std::mutex> l(mutex_);
    engine_ = engine;
  }
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (engine_) engine_->post(std::move(fn));
  }

 private:
  std::mutex mutex_;
  Engine* engine_ = nullptr;
};

int start_failed(const std::string& why) {
  std::fprintf(stderr, "erro ao iniciar o Lavrato: %s\n", why.c_str());
  return 1;
}

// The variables with which WebKit opens a remote inspector to any local
// program that connects: only the WebDriver driver may set them for us.
constexpr const char* kInspectorVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

}  // namespace

AppContext app_context(const AssetTables& tables) {
  AppContext c;
  c.product_name = "Lavrato";
  c.identifier = "app.lavrato";
  c.version = kVersion;
  c.main_window.label = "main";
  c.main_window.page = "index.html";
  c.main_window.title = "Lavrato";
  c.main_window.width = kMainWindowSize.width;
  c.main_window.height = kMainWindowSize.height;
  c.main_window.min_width = kMainWindowMinSize.width;
  c.main_window.min_height = kMainWindowMinSize.height;
  c.main_window.centered = false;
  c.main_window.resizable = true;
  c.tables = &tables;
  return c;
}

ShellOptions shell_options(const std::vector<std::string>& args) {
  ShellOptions o;
  constexpr std::string_view kAnswers = "--dialog-answers=";
  for (const std::string& a : args) {
    if (a == "--automation") o.automation = true;
    else if (a.starts_with(kAnswers)) o.dialog_answers = a.substr(kAnswers.size());
  }
  if (!o.automation) o.dialog_answers.reset();
  return o;
}

void setup_main_window(Engine& engine, AppState& state) {
  if (engine.has_window("main")) (void)engine.disable_browser_accelerator_keys("main");
  state.settings.set(load_settings());
}

int run_application(const std::vector<std::string>& args, const EngineFactory& make_engine) {
  const ShellOptions options = shell_options(args);
  if (!options.automation)
    for (const char* v : kInspectorVariables) (void)platform::unset_environment_variable(v);
  std::optional<DialogAnswers> answers;
  if (options.automation) {
    answers.emplace();
    if (options.dialog_answers) {
      auto read = DialogAnswers::from_file(*options.dialog_answers);
      if (!read) return start_failed(read.error().text);
      answers = std::move(*read);
    }
  }

  AppState state;  // the default settings; the setup hook loads the file
  EngineExecutor main_thread;
  Runtime runtime(main_thread);

  std::optional<AppContext> context;
  if (!platform::run_on_thread_with_stack(kContextThreadStack, [&] { context = app_context(frontend_assets()); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 1;
  }

  auto media = MediaServer::start(state, runtime.blocking);
  if (!media) return start_failed(media.error().text);
  EngineSetup setup{*context, options.automation, (*media)->origin(), page_script((*media)->media_address("")),
                    [&state, &runtime](MediaRequest request, MediaResponder respond) {
                      media_scheme_handler(state, runtime.blocking, std::move(request), std::move(respond));
                    }};
  auto engine = make_engine(setup);
  if (!engine) return start_failed(engine.error().text);
  Engine& e = **engine;
  main_thread.set(&e);

  EngineEventSink events(e);
  App app{state, events, runtime};
  Dispatcher dispatcher(app, command_table());
  Bridge bridge(e, dispatcher, std::move(answers));
  e.set_page_message_handler([&bridge](const PageMessage& m, PageReply reply) { bridge.handle(m, std::move(reply)); });
  e.set_file_drop_handler(
      [&bridge](const std::string& label, std::vector<std::string> paths) { bridge.files_dropped(label, paths); });

  if (Status st = e.create_window(context->main_window); !st) return start_failed(st.error().text);
  setup_main_window(e, state);
  const int code = e.run();
  // The window has gone: the long work is stopped and waited for while the
  // sink, the dispatcher and the engine it reports through still stand.
  end_background_work(app);
  main_thread.set(nullptr);
  return code;
}

}  // namespace lav::shell
