// The page bridge over an engine that records what it is asked: the
// permission rule, the window commands of the calling window, the dialogs'
// queue under automation, and events from another thread.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <unistd.h>

#include "app/settings.hpp"
#include "platform/files.hpp"
#include "shell/application.hpp"
#include "testsupport/testsupport.hpp"

namespace lav::shell {
namespace {

// Sends JSON messages to the bridge and compares the answer envelopes as exact text, with an
// engine that shows nothing and notes down its calls. The fixture's send passes a message with its
// window label and page; the answer comes back through a callback, at once or after a worker has
// posted it. The test thread plays the main loop: posted functions wait in the engine until
// run_posted is called. The tests then read the engine's records to see what was done, or that
// nothing was. The last tests check the answer file, launch options, window setup and page script
// without the fixture.
class FakeEngine : public Engine, public MainExecutor {
 public:
  // May be called from worker threads, so the queue is locked. The mutex guards the queue alone;
  // the other records have no lock and must be touched from the test thread only.
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(mutex);
    posted.push_back(std::move(fn));
  }
  // Takes the whole queue under the lock and runs it unlocked: a posted function that posts again
  // would otherwise lock a mutex its own thread already holds. What it posts waits for the next
  // call.
  void run_posted() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> l(mutex);
      now.swap(posted);
    }
    for (auto& fn : now) fn();
  }
  void set_page_message_handler(PageMessageHandler) override {}
  void set_file_drop_handler(FileDropHandler) override {}
  bool has_window(const std::string& label) override { return windows.count(label) != 0; }
  // The page name falha.html is the tests' way to make a creation fail. A label already in use is
  // simply overwritten here, so the refusal of a duplicate has to come from above the engine.
  Status create_window(const WindowOptions& o) override {
    if (o.page == "falha.html") return fail_text("sem memória");
    windows[o.label] = o;
    return {};
  }
  Status focus_window(const std::string& label) override {
    if (!has_window(label)) return fail_text("janela não encontrada: " + label);
    focused = label;
    return {};
  }
  Status set_title(const std::string& label, const std::string& title) override {
    // Checked before the map is indexed, since operator[] would add a window under the unknown
    // label, and that window would then receive events too.
    if (!has_window(label)) return fail_text("janela não encontrada: " + label);
    windows[label].title = title;
    return {};
  }
  Status set_min_size(const std::string& label, Size s) override {
    min_sizes[label] = s;
    return {};
  }
  Status set_size(const std::string& label, Size s) override {
    sizes[label] = s;
    return {};
  }
  // One scale and one inner size serve every label; a test changes the two fields before the call
  // that should see them.
  Result<double> scale_factor(const std::string&) override { return scale; }
  Result<Size> inner_size_physical(const std::string&) override { return inner; }
  bool disable_browser_accelerator_keys(const std::string& label) override {
    keys_off.push_back(label);
    return true;
  }
  void deliver_event(const std::string& name, const std::string& payload) override {
    // The map is walked in label order, so dlg-a comes before main whatever the order of creation.
    // Expected lists depend on this.
    for (auto& [label, w] : windows) delivered.push_back({label, name, payload});
  }
  void deliver_event_to(const std::string& label, const std::string& name, const std::string& payload) override {
    delivered.push_back({label, name, payload});
  }
  // The native dialogs call done before they return, so no loop turn is needed for their answer.
  // Opening gives a fixed path, saving gives nothing, as a cancel does, and a question gets true.
  void open_dialog(const std::string&, const OpenDialogOptions& o,
                   std::function<void(std::optional<std::string>)> done) override {
    native_dialogs.push_back("abrir:" + o.title);
    done(std::string("/escolhido"));
  }
  void save_dialog(const std::string&, const SaveDialogOptions& o,
                   std::function<void(std::optional<std::string>)> done) override {
    native_dialogs.push_back("salvar:" + o.default_name);
    done(std::nullopt);
  }
  void ask_dialog(const std::string&, const std::string& m, const std::string&, MessageKind,
                  std::function<void(bool)> done) override {
    native_dialogs.push_back("perguntar:" + m);
    done(true);
  }
  // There is no callback here, so the bridge's null answer to a message cannot carry anything from
  // the user.
  void message_box(const std::string&, const std::string& m, const std::string&, MessageKind) override {
    native_dialogs.push_back("mensagem:" + m);
  }
  int run() override { return 0; }
  void quit() override {}

  struct Delivered {
    std::string label, name, payload;
    bool operator==(const Delivered&) const = default;
  };
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  std::map<std::string, WindowOptions> windows;
  std::map<std::string, Size> min_sizes, sizes;
  std::vector<std::string> keys_off, native_dialogs;
  std::vector<Delivered> delivered;
  std::string focused;
  double scale = 1.0;
  Size inner{1080, 790};
};

constexpr const char* kMainPage = "lavrato://app/index.html";

// Without answers the bridge uses the engine's native dialogs; with them, even when the queue has
// run empty, it never reaches the engine for a dialog. The engine starts with a window called
// main, which from_main uses as the sender.
struct BridgeFixture : ::testing::Test {
  explicit BridgeFixture(std::optional<DialogAnswers> answers = std::nullopt)
      : runtime(engine), app{state, events, runtime}, dispatcher(app, command_table()),
        bridge(engine, dispatcher, std::move(answers)) {
    engine.windows["main"] = {};
  }
  // The answer envelope of one message, from a window showing a page.
  std::string send(const std::string& label, const std::string& page, const std::string& text) {
    std::optional<std::string> answer;
    bridge.handle({label, page, text}, [&](std::string e) { answer = std::move(e); });
    // An answer given during handle skips the loop. Otherwise the queue is drained every 2 ms for
    // at most 500 rounds, about one second, before the message counts as unanswered.
    for (int i = 0; !answer && i < 500; ++i) {
      engine.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(answer.has_value()) << text;
    return answer.value_or("");
  }
  std::string from_main(const std::string& text) { return send("main", kMainPage, text); }

  // Members are built in this order and destroyed in reverse. The engine comes first because the
  // runtime, the event sink and the bridge are built on it; state, runtime and events precede the
  // app, and the app the dispatcher.
  FakeEngine engine;
  AppState state;
  Runtime runtime;
  EngineEventSink events{engine};
  App app;
  Dispatcher dispatcher;
  Bridge bridge;
};

// Both halves must hold. The label is exactly main, case included, or starts with dlg-, even with
// nothing after the hyphen. The page must have the whole host app: appx and app.example.com begin
// with the same letters and are refused.
TEST(PermissionRule, OnlyMainAndDlgWindowsShowingShellPages) {
  const struct {
    const char* label;
    const char* page;
    bool allowed;
  } cases[] = {
      {"main", "lavrato://app/index.html", true},
      {"dlg-settings", "lavrato://app/settings.html", true},
      {"dlg-", "lavrato://app/", true},
      {"Main", "lavrato://app/index.html", false},
      {"dlgsettings", "lavrato://app/index.html", false},
      {"outra", "lavrato://app/index.html", false},
      {"main", "https://example.com/", false},
      {"main", "lavrato://app.example.com/index.html", false},
      {"main", "lavrato://appx/index.html", false},
      {"main", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_operation_allowed(c.label, c.page), c.allowed) << c.label << " " << c.page;
}

// A command is answered whatever the label and page, and an unknown one gets the dispatcher's
// error. A shell operation fails if either half of the rule fails: outra on a shell page, or main
// on a foreign page.
TEST_F(BridgeFixture, CommandsPassFromAnyWindowShellOperationsDoNot) {
  EXPECT_EQ(send("outra", "https://example.com/", R"({"op":"comando","nome":"app_info"})"),
            R"({"ok":{"version":"1.0.0","build":"B078"}})");
  EXPECT_EQ(send("outra", kMainPage, R"({"op":"comando","nome":"nao_existe"})"),
            R"({"err":"Command nao_existe not found"})");
  EXPECT_EQ(send("outra", kMainPage, R"({"op":"janela.encontrar","rotulo":"main"})"),
            std::string(R"({"err":")") + std::string(kOperationRefused) + "\"}");
  EXPECT_EQ(send("main", "https://example.com/", R"({"op":"dialogo.abrir"})"),
            std::string(R"({"err":")") + std::string(kOperationRefused) + "\"}");
  // The refused dialog.abrir never got as far as the engine.
  EXPECT_TRUE(engine.native_dialogs.empty());
  EXPECT_EQ(from_main("não é JSON"), R"({"err":"mensagem inválida"})");
}

// No conversation is set in the state, and the answer is an error. Searching backwards from
// position 0 matches only at the start, so this fixes the kind of envelope and leaves the wording
// free.
TEST_F(BridgeFixture, TaskCommandsAnswerThroughTheMainLoop) {
  // A task command's reply comes back posted to the engine's loop.
  EXPECT_EQ(from_main(R"({"op":"comando","nome":"salvar_projeto","args":{"path":"/tmp/x.lavrato"}})").rfind("{\"err\":", 0),
            0u);
}

TEST_F(BridgeFixture, AjustarAlturaFitsEachWindowOnceClamped) {
  engine.windows["dlg-a"] = {};
  // 250 is below the lower bound and becomes 400, for the size and the minimum alike. The minimum
  // width is 1000 although the window is 1080 wide, so it does not follow the current width.
  EXPECT_EQ(from_main(R"({"op":"comando","nome":"ajustar_altura","args":{"altura":250}})"), R"({"ok":null})");
  EXPECT_EQ(engine.min_sizes["main"].width, 1000);
  EXPECT_EQ(engine.min_sizes["main"].height, 400);
  EXPECT_EQ(engine.sizes["main"].height, 400);
  // Later calls of the same window change nothing.
  EXPECT_EQ(from_main(R"({"op":"comando","nome":"ajustar_altura","args":{"altura":900}})"), R"({"ok":null})");
  EXPECT_EQ(engine.sizes["main"].height, 400);
  // Another label counts on its own; width kept through the scale factor.
  engine.scale = 1.5;
  // The engine reports physical pixels and takes logical ones: 1620 / 1.5 = 1080, the width
  // expected below. The height asked for, 5000, is cut to 2000.
  engine.inner = {1620, 1000};
  EXPECT_EQ(send("dlg-a", "lavrato://app/settings.html", R"({"op":"comando","nome":"ajustar_altura","args":{"altura":5000}})"),
            R"({"ok":null})");
  EXPECT_EQ(engine.sizes["dlg-a"].width, 1080);
  EXPECT_EQ(engine.sizes["dlg-a"].height, 2000);
  EXPECT_EQ(engine.min_sizes["dlg-a"].height, 2000);
  // The window main has already had its one adjustment, yet the missing key is still an error:
  // arguments are checked before the once-only rule.
  EXPECT_EQ(from_main(R"({"op":"comando","nome":"ajustar_altura","args":{}})"),
            R"({"err":"invalid args `altura` for command `ajustar_altura`: command ajustar_altura missing required key altura"})");
}

// The command names no window; the label that came with the message decides. An empty title is set
// as it stands, and for a label without a window the engine's own error text becomes the answer.
TEST_F(BridgeFixture, SetTituloActsOnTheCallingWindow) {
  engine.windows["dlg-b"] = {};
  EXPECT_EQ(send("dlg-b", "lavrato://app/x.html", R"({"op":"comando","nome":"set_titulo","args":{"titulo":""}})"),
            R"({"ok":null})");
  EXPECT_EQ(engine.windows["dlg-b"].title, "");
  EXPECT_EQ(from_main(R"({"op":"comando","nome":"set_titulo","args":{"titulo":"Lavrato: Conferência"}})"),
            R"({"ok":null})");
  EXPECT_EQ(engine.windows["main"].title, "Lavrato: Conferência");
  EXPECT_EQ(send("sumiu", "lavrato://app/x.html", R"({"op":"comando","nome":"set_titulo","args":{"titulo":"t"}})"),
            R"({"err":"janela não encontrada: sumiu"})");
}

TEST_F(BridgeFixture, WindowsAreCreatedFoundFocusedAndFailuresReportedOnce) {
  // A window that is not there is a plain false, not an error, so a page can ask before it creates
  // one.
  EXPECT_EQ(from_main(R"({"op":"janela.encontrar","rotulo":"dlg-settings"})"), R"({"ok":false})");
  EXPECT_EQ(from_main(R"({"op":"janela.criar","rotulo":"dlg-settings","pagina":"settings.html","titulo":"Lavrato: Configurações","largura":1000,"altura":760,"largura_min":680,"altura_min":560,"centralizar":true,"redimensionavel":true,"pai":"main"})"),
            R"({"ok":null})");
  const WindowOptions& w = engine.windows["dlg-settings"];
  EXPECT_EQ(w.page, "settings.html");
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_TRUE(w.centered);
  EXPECT_EQ(w.parent, std::optional<std::string>("main"));
  EXPECT_EQ(from_main(R"({"op":"janela.encontrar","rotulo":"dlg-settings"})"), R"({"ok":true})");
  EXPECT_EQ(from_main(R"({"op":"janela.focar","rotulo":"dlg-settings"})"), R"({"ok":null})");
  EXPECT_EQ(engine.focused, "dlg-settings");
  // A second window under a label is refused; a failed creation is also an
  // event to the window that asked.
  EXPECT_EQ(from_main(R"({"op":"janela.criar","rotulo":"dlg-settings","pagina":"settings.html"})"),
            R"({"err":"já existe uma janela com o rótulo dlg-settings"})");
  // Drops earlier deliveries so that the count below covers this one creation.
  engine.delivered.clear();
  EXPECT_EQ(from_main(R"({"op":"janela.criar","rotulo":"dlg-x","pagina":"falha.html"})"), R"({"err":"sem memória"})");
  ASSERT_EQ(engine.delivered.size(), 1u);
  // The event goes to main, the sender, and carries the label that failed with the same text as
  // the answer, since dlg-x has no window to be told.
  EXPECT_EQ(engine.delivered[0], (FakeEngine::Delivered{"main", std::string(kWindowFailedEvent.name),
                                                        R"({"rotulo":"dlg-x","erro":"sem memória"})"}));
}

TEST_F(BridgeFixture, DialogsAreNativeWithoutAutomationAndConfirmAlwaysFails) {
  EXPECT_EQ(from_main(R"({"op":"dialogo.abrir","titulo":"Abrir projeto","filtros":[{"nome":"Projeto Lavrato","extensoes":["lavrato","json"]}]})"),
            R"({"ok":"/escolhido"})");
  // The engine's empty result for a save reaches the page as null inside ok: a cancel is not an
  // error.
  EXPECT_EQ(from_main(R"({"op":"dialogo.salvar","titulo":"Salvar projeto","nome_padrao":"conferencia.lavrato"})"),
            R"({"ok":null})");
  EXPECT_EQ(from_main(R"({"op":"dialogo.perguntar","mensagem":"Continuar?","tipo":"warning"})"), R"({"ok":true})");
  // The text must arrive at the engine unchanged, tags included, as the list below confirms.
  EXPECT_EQ(from_main(R"({"op":"dialogo.mensagem","mensagem":"<b>não é marcação</b>"})"), R"({"ok":null})");
  EXPECT_EQ(engine.native_dialogs, (std::vector<std::string>{"abrir:Abrir projeto", "salvar:conferencia.lavrato",
                                                             "perguntar:Continuar?", "mensagem:<b>não é marcação</b>"}));
  // Refused even from main on a shell page, where the other dialogs pass, and with the same text
  // as a permission refusal.
  EXPECT_EQ(from_main(R"({"op":"dialogo.confirmar"})"), std::string(R"({"err":")") + std::string(kOperationRefused) + "\"}");
}

// An error inside a nested value names the outer key: a wrong extensoes within a filter is
// reported under filtros.
TEST_F(BridgeFixture, ShellOperationArgumentsFailAsCommandArgumentsDo) {
  // A value of the wrong type is the command's argument error, and nothing
  // is done; a key left out keeps its default (as in the creation above).
  const struct {
    const char* message;
    const char* error;
  } cases[] = {
      {R"({"op":"janela.criar","rotulo":"dlg-y","pagina":"y.html","largura":"800"})",
       "invalid args `largura` for command `janela.criar`: invalid type: string \"800\", expected f64"},
      {R"({"op":"janela.criar","rotulo":"dlg-y","pagina":"y.html","pai":1})",
       "invalid args `pai` for command `janela.criar`: invalid type: integer `1`, expected a string"},
      {R"({"op":"janela.encontrar","rotulo":true})",
       "invalid args `rotulo` for command `janela.encontrar`: invalid type: boolean `true`, expected a string"},
      {R"({"op":"dialogo.abrir","filtros":[{"nome":"Projeto","extensoes":"lavrato"}]})",
       "invalid args `filtros` for command `dialogo.abrir`: invalid type: string \"lavrato\", expected a sequence"},
      {R"({"op":"dialogo.salvar","filtros":["docx"]})",
       "invalid args `filtros` for command `dialogo.salvar`: invalid type: string \"docx\", expected a map"},
      {R"({"op":"dialogo.mensagem","mensagem":"m","tipo":2})",
       "invalid args `tipo` for command `dialogo.mensagem`: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    // The expected envelope goes through the JSON writer because the error texts contain quotes:
    // string "800" has to appear with each quote escaped, as it does in the answer.
    json::Writer w;
    w.begin_object().key("err").string(c.error).end_object();
    EXPECT_EQ(from_main(c.message), w.take()) << c.message;
  }
  // Arguments are checked before the engine is called, so a wrong width or parent leaves no
  // half-made window behind.
  EXPECT_FALSE(engine.has_window("dlg-y"));
  EXPECT_TRUE(engine.native_dialogs.empty());
}

struct AutomatedBridge : BridgeFixture {
  // Static because it runs to produce the base's argument, before any part of this object has been
  // built. The answers are used in the order pushed: the path first, then true.
  static DialogAnswers queue() {
    DialogAnswers a;
    a.push(json::Value(std::string("/tmp/escolhido.zip")));
    a.push(json::Value(true));
    return a;
  }
  AutomatedBridge() : BridgeFixture(queue()) {}
};

// The first two dialogs use up the queue. After that the cancel takes the form of each dialog:
// null for a save, false for a question.
TEST_F(AutomatedBridge, DialogsTakeTheQueuedAnswersAndNeverShow) {
  EXPECT_EQ(from_main(R"({"op":"dialogo.abrir","titulo":"x"})"), R"({"ok":"/tmp/escolhido.zip"})");
  EXPECT_EQ(from_main(R"({"op":"dialogo.perguntar","mensagem":"?"})"), R"({"ok":true})");
  // An empty queue answers as a cancel.
  EXPECT_EQ(from_main(R"({"op":"dialogo.salvar","titulo":"x"})"), R"({"ok":null})");
  EXPECT_EQ(from_main(R"({"op":"dialogo.perguntar","mensagem":"?"})"), R"({"ok":false})");
  EXPECT_TRUE(engine.native_dialogs.empty());
}

TEST_F(BridgeFixture, EventsFromAnotherThreadReachEveryWindowOnTheMainLoop) {
  engine.windows["dlg-a"] = {};
  // The join guarantees that emit has returned before the check, so the empty list shows that the
  // event was queued and not merely late. One emit becomes two deliveries, one for each window.
  std::thread([&] { events.emit("degravacao://progresso", std::string(R"({"pct":5})")); }).join();
  EXPECT_TRUE(engine.delivered.empty());  // nothing before the loop runs it
  engine.run_posted();
  EXPECT_EQ(engine.delivered, (std::vector<FakeEngine::Delivered>{{"dlg-a", "degravacao://progresso", R"({"pct":5})"},
                                                                  {"main", "degravacao://progresso", R"({"pct":5})"}}));
  engine.delivered.clear();
  // One drop under both names with one number; the next drop has another.
  bridge.files_dropped("main", {"/a/b c.zip"});
  bridge.files_dropped("main", {"/d.zip", "/e.zip"});
  // Drops are delivered without a turn of the loop and only to the window they fell on; dlg-a is
  // open and gets none. The number lets a page that listens to both names recognise one drop: 1,
  // 1, then 2, 2.
  EXPECT_EQ(engine.delivered,
            (std::vector<FakeEngine::Delivered>{{"main", std::string(kFileDropEvent.name), R"({"paths":["/a/b c.zip"],"id":1})"},
                                                {"main", std::string(kFileDropEventOld.name), R"({"paths":["/a/b c.zip"],"id":1})"},
                                                {"main", std::string(kFileDropEvent.name), R"({"paths":["/d.zip","/e.zip"],"id":2})"},
                                                {"main", std::string(kFileDropEventOld.name), R"({"paths":["/d.zip","/e.zip"],"id":2})"}}));
}

TEST(DialogAnswersFile, ReadAnewAtEveryDialog) {
  // The process number keeps test processes running side by side from sharing the file.
  const auto file = std::filesystem::temp_directory_path() / ("lavrato_respostas_" + std::to_string(::getpid()));
  // Returns nothing because ASSERT_TRUE can only be used in a void function; a failure ends this
  // lambda, not the test.
  auto write = [&](const std::string& text) { ASSERT_TRUE(write_file_atomic(file, text)); };
  // One JSON value a line; the blank line is skipped. The true is never used, because the file is
  // rewritten after the first answer.
  write("\"/a.zip\"\n\ntrue\n");
  auto answers = DialogAnswers::from_file(file);
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->next(), json::Value(std::string("/a.zip")));
  // What the test writes meanwhile replaces what was left.
  write("null\nfalse\n");
  // This null is the line just written, an answer in its own right; the next one, after false,
  // comes from having run out. A caller cannot tell them apart.
  EXPECT_TRUE(answers->next().is_null());
  EXPECT_EQ(answers->next(), json::Value(false));
  EXPECT_TRUE(answers->next().is_null());  // none left: a cancel
  std::filesystem::remove(file);
  EXPECT_TRUE(answers->next().is_null());  // nor a file
  write("{nao\n");
  // Text that is not JSON is refused when the answers are first opened, whereas a file that
  // disappears later just counts as empty.
  EXPECT_FALSE(DialogAnswers::from_file(file));
  std::filesystem::remove(file);
}

// The answer file is ignored unless --automation is given as well, and naming it does not switch
// automation on.
TEST(ShellOptions, DialogAnswersOnlyWithAutomation) {
  EXPECT_FALSE(shell_options({"--dialog-answers=/tmp/a"}).dialog_answers);
  EXPECT_FALSE(shell_options({"--dialog-answers=/tmp/a"}).automation);
  auto o = shell_options({"--automation", "--dialog-answers=/tmp/a"});
  EXPECT_TRUE(o.automation);
  EXPECT_EQ(o.dialog_answers, std::optional<std::string>("/tmp/a"));
}

TEST(SetupHook, MainWindowLosesItsKeysAndSettingsAreLoaded) {
  testsupport::TempDir appdata;
  // Points the settings folder at a temporary one; it must be in place before setup_main_window
  // reads the file, or the result would depend on the machine's own settings.
  testsupport::ScopedVariable use("APPDATA", appdata.path().c_str());
  // The file's values, normalised as they are read: the page is at most
  // 1000 mm wide.
  ASSERT_TRUE(create_folders(appdata / "Lavrato"));
  ASSERT_TRUE(write_file_atomic(appdata / "Lavrato" / "settings.json",
                                R"({"font_family":"Arial","page_w_mm":5000,"abrir_apos_gerar":false})"));
  // Starts from the defaults because keys absent from the file keep them. Of the three given, only
  // the width changes on reading: 5000 becomes 1000.
  Settings expected = default_settings();
  expected.font_family = "Arial";
  expected.page_w_mm = 1000;
  expected.abrir_apos_gerar = false;

  FakeEngine engine;
  engine.windows["main"] = {};
  AppState state;
  // Makes the final comparison mean something: the state must differ first, so equality afterwards
  // can only come from the setup.
  ASSERT_NE(state.settings.get(), expected);
  setup_main_window(engine, state);
  EXPECT_EQ(engine.keys_off, std::vector<std::string>{"main"});
  EXPECT_EQ(state.settings.get(), expected);
}

TEST(PageScript, PlaceholdersFilledInTheMediaPrefixAsAJsonString) {
  // The quote in the address is deliberate: put in unescaped, it would end the script's string
  // literal early. The expected text has a backslash before it.
  const std::string s = page_script("http://127.0.0.1:1/ab\"c/");
  EXPECT_NE(s.find(R"(const prefixoMidia = "http://127.0.0.1:1/ab\"c/";)"), std::string::npos);
  EXPECT_NE(s.find("window.webkit.messageHandlers.lavrato;"), std::string::npos);
  EXPECT_EQ(s.find("__LAVRATO_"), std::string::npos);  // every placeholder filled in
}

}  // namespace
}  // namespace lav::shell
