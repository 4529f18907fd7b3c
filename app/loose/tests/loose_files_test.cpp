// The loose-file queue through the dispatcher: the synthetic model (its
// text fixed by its weights) over espeak-ng speech, and stand-ins for the
// model load and the transcription where a test must hold the worker at a
// given point.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/backend.hpp"
#include "app/loose_files.hpp"
#include "app/model_lookup.hpp"
#include "app/transcription.hpp"
#include "core/json.hpp"
#include "test_support.hpp"
#include "testsupport/faulty_file_system.hpp"
#include "testsupport/gate.hpp"
#include "testsupport/testsupport.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

// The path comes from adjacent string literals joined around a build macro, so the model tool must
// have been built in that directory before the suite runs.
const char* const kTool = LAVRATO_BINARY_DIR "/tools/synth-model/lavrato-synth-model";
// The model is given this text with a space in front, while the finished item's `texto` is
// compared without it.
const std::string kText = "Bom dia, cartório.";

// Made once for the suite, because two models and a speech file are produced by running other
// programs. Tests read these files and leave them unchanged.
struct Fixtures {
  testsupport::TempDir dir{"lavrato-loose"};
  fs::path model, silent_model, bad_model, speech, speech2, junk;
};
// A pointer, so that the directory lives from SetUpTestSuite to TearDownTestSuite and not until
// static destruction.
Fixtures* fx = nullptr;

// Records every event; lets the test wait for one.
class WaitingSink : public EventSink {
 public:
  // May run on the worker while the test thread reads, hence the lock. A missing payload is stored
  // as the text "null", which is why the fallback event reads "gpu-fallback null".
  void emit(std::string_view name, std::optional<std::string> payload) override {
    {
      // The inner scope frees the mutex before the notification, so a woken waiter can take it at
      // once.
      std::lock_guard<std::mutex> l(mutex_);
      events_.emplace_back(std::string(name), payload.value_or("null"));
    }
    cv_.notify_all();
  }
  // Counts from the start of the test, since events are never cleared: after a second run the
  // caller must ask for count 2, or the first run's event satisfies the wait. An event that
  // already came returns true immediately; false means two minutes passed.
  bool wait_for(std::string_view name, std::size_t count = 1) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::minutes(2), [&] {
      std::size_t n = 0;
      for (auto& e : events_) n += e.first == name;
      return n >= count;
    });
  }
  // "item {payload}" and so on, without "avulsos://"; progress left out.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<std::string> out;
    for (auto& [n, p] : events_) {
      if (n == "avulsos://progress") continue;
      out.push_back(n.substr(std::string("avulsos://").size()) + " " + p);
    }
    return out;
  }
  // A copy taken under the lock, progress included, so the caller can iterate while the worker
  // goes on emitting.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

using testsupport::Gate;

// One transcription as the stand-in saw it.
struct Seen {
  std::string file;
  // Empty when the engine is to detect the language itself.
  std::optional<std::string> language;
  engine::Effort effort;
};

// Each test gets a fresh state, sink and runtime, so ids start at 0 and the event list is empty.
// Only the files behind `fx` are shared.
class LooseQueue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fx = new Fixtures;
    const fs::path d = fx->dir.path();
    fx->model = d / "model.bin";
    // The end given here, 1.4, is the value that returns as "secs":1.4 in the events of a finished
    // item.
    ASSERT_EQ(testsupport::run_program(kTool, {fx->model.string(), "--text", " " + kText, "--start", "0.2", "--end", "1.4"}), 0);
    fx->silent_model = d / "silent.bin";
    ASSERT_EQ(testsupport::run_program(kTool, {fx->silent_model.string(), "--variant", "immediate-end"}), 0);
    // The file exists, so the command accepts it and the failure appears only when the worker
    // loads it.
    fx->bad_model = d / "bad.bin";
    std::ofstream(fx->bad_model) << "not a model";
    fx->speech = d / "fala.wav";
    // Goes through the shell, hence the quotes around the path. If espeak-ng is absent the exit
    // status is not zero and the set-up fails here.
    ASSERT_EQ(std::system(("espeak-ng -v pt-br -w '" + fx->speech.string() + "' 'Bom dia, cartório.' >/dev/null 2>&1").c_str()), 0);
    fx->speech2 = d / "outra fala.wav";
    fs::copy_file(fx->speech, fx->speech2);
    // An audio extension over plain text: the file can be added to the queue and fails only when
    // it is decoded.
    fx->junk = d / "ruido.mp3";
    std::ofstream(fx->junk) << "isto não é áudio";
  }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }

  void SetUp() override { use_model(fx->model); }
  // A "done" event can arrive while the worker is still finishing, so the members must not be
  // destroyed until the runtime is idle.
  void TearDown() override { runtime.wait_idle(); }

  // Changes only the setting; nothing is loaded until a run starts.
  void use_model(const fs::path& m) {
    state.settings.with([&](Settings& s) { s.model_path = m.string(); });
  }

  // The callback writes to a local by reference, so this helper suits only commands that answer
  // before `dispatch` returns. `args` must be valid JSON, as the parse result is unwrapped
  // unchecked.
  Reply call(std::string name, std::string_view args = "{}") {
    Request req;
    req.name = std::move(name);
    req.args = json::parse(args).value();
    Reply reply;
    EXPECT_TRUE(dispatcher.dispatch(std::move(req), [&](Reply r) { reply = std::move(r); }));
    return reply;
  }
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. After
  // a failed reply the body is printed and still parsed.
  json::Value ok(Reply r) {
    EXPECT_TRUE(r.ok) << r.body;
    return json::parse(r.body).value();
  }
  // The ASSERT at the end leaves only this helper; the calling test goes on after a failure.
  void add(const std::vector<fs::path>& files) {
    std::string a = R"({"paths":[)";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i) a += ",";
      json::append_escaped(a, files[i].string());
    }
    ASSERT_TRUE(call("avulsos_adicionar", a + "]}").ok);
  }
  // Status of each item, in list order.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    // Kept in a named variable because the loop walks references into it; a temporary here could
    // be gone before the first step.
    const json::Value st = ok(call("avulsos_estado"));
    for (const auto& i : st.find("items")->as_array()) out.push_back(i.find("status")->as_string());
    return out;
  }
  bool running() { return ok(call("avulsos_estado")).find("running")->as_bool(); }
  // Returned by value, so a test can look at several fields of one moment while the worker moves
  // on.
  LooseQueueData data() { return state.avulsos->data.get(); }
  // Waits (two minutes at most) until the item is being transcribed and at
  // the stand-in's 40 %.
  bool wait_held(std::size_t index) {
    // 60000 rounds of 2 ms make the two minutes. `index` is the position in the list, not the id,
    // and is checked against the size first. The 40 is what `recording` reports just before it
    // blocks.
    for (int i = 0; i < 60000; ++i) {
      const auto items = data().items;
      if (index < items.size() && items[index].status == "degravando" && items[index].pct == 40) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // A transcription that records what it got and, for the file named
  // `blocking`, waits for the abort flag before failing as the engine does.
  LooseTranscriber recording(std::string blocking = {}) {
    // The lambda keeps `this` and writes to `seen_`, so the fixture must outlive the run. Called
    // without a name it holds no file, and each goes to the real engine.
    return [this, blocking](const engine::EngineContext& ctx, const fs::path& p, const engine::TranscribeOptions& o,
                            engine::ProgressCallback progress, engine::AbortFlag abort)
               -> Result<VoiceTranscript, engine::TranscribeError> {
      {
        // Released before the blocking loop, so `seen` can be called while an item is held.
        std::lock_guard<std::mutex> l(seen_mutex_);
        seen_.push_back({p.filename().string(), o.language, o.effort});
      }
      if (p.filename() == blocking) {
        // Reported before the wait starts, as this is the sign `wait_held` looks for. Without it a
        // test could act before the item is really in progress.
        progress(40);
        while (!abort->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The queue must tell this failure from a real one: after an abort the item returns to
        // "ocioso", not "erro".
        return fail(engine::TranscribeError{engine::EngineError{engine::EngineErrorKind::Inference, "aborted"}});
      }
      return engine::transcribe_media_file(ctx, p, o, std::move(progress), std::move(abort));
    };
  }
  // Holds the gate by reference. A gate local to a test is gone before TearDown, so the test must
  // open it and call `wait_idle` itself.
  ModelLoader gated(Gate& gate) {
    return [&gate](const fs::path& p, bool gpu) {
      gate.wait();
      return engine::load_model(p, gpu);
    };
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> l(seen_mutex_);
    return seen_;
  }

  // Declared before `state`, so it exists when the state is built and is destroyed after it.
  test::TempAppData appdata_;
  std::mutex seen_mutex_;
  std::vector<Seen> seen_;
  // Declared so that the worker ends before what it uses goes.
  AppState state;
  WaitingSink sink;
  test::QueueExecutor main_thread;
  // Members go in reverse order: the runtime is destroyed before the executor, the sink, the state
  // and the `seen_` list that its work touches.
  Runtime runtime{main_thread};
  App app{state, sink, runtime};
  Dispatcher dispatcher{app, command_table()};
};

TEST_F(LooseQueue, AddingNamesAndIds) {
  auto names = [&] {
    std::vector<std::string> out;
    const json::Value st = ok(call("avulsos_estado"));
    for (const auto& i : st.find("items")->as_array())
      out.push_back(std::to_string(i.find("id")->as_u64()) + " " + i.find("nome")->as_string());
    return out;
  };
  // Nine paths give five items. The second equals the first once trimmed, two are blank and the
  // last holds a NUL character. Upper and lower case count as different names, and the paths need
  // not exist on disk.
  auto st = ok(call("avulsos_adicionar",
                    R"({"paths":["/a/reunião.mp3"," /a/reunião.mp3 ","","  \t","/a/Reunião.mp3",)"
                    R"("C:\\gravações\\ditado.m4a","/b/pasta/","C:\\","a\u0000b.mp3"]})"));
  EXPECT_FALSE(st.find("running")->as_bool());
  const auto& first = st.find("items")->as_array().at(0);
  EXPECT_EQ(json::to_compact(first),
            R"({"id":0,"nome":"reunião.mp3","status":"ocioso","pct":0,"secs":0.0,"lang":"","tem_texto":false,"erro":""})");
  // Ids run from 0 to 4 without gaps, so a dropped path uses none. A backslash separates folders
  // too, a trailing slash is ignored, and a bare drive keeps its whole text as name.
  EXPECT_EQ(names(), (std::vector<std::string>{"0 reunião.mp3", "1 Reunião.mp3", "2 ditado.m4a", "3 pasta", "4 C:\\"}));

  ASSERT_TRUE(call("avulsos_limpar").ok);
  EXPECT_TRUE(names().empty());
  add({"/a/reunião.mp3"});
  // Clearing the list does not restart the ids, so an old id cannot come to mean a new file.
  EXPECT_EQ(names(), std::vector<std::string>{"5 reunião.mp3"});
  // An id that no item has changes nothing.
  EXPECT_EQ(ok(call("avulsos_remover", R"({"id":77})")).find("items")->as_array().size(), 1u);
  EXPECT_TRUE(ok(call("avulsos_remover", R"({"id":5})")).find("items")->as_array().empty());
}

TEST(LooseLanguage, CodesAndLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "detecção automática"}, {"  ", "detecção automática"}, {" auto ", "detecção automática"},
      {"pt", "português"},         {" en", "inglês"},             {"es", "espanhol"},
      {"fr", "fr"},                {"Auto", "Auto"},
  };
  // Blanks around a code are trimmed, but case matters: "Auto" is not "auto" and is shown as it
  // stands, like "fr", which has no label of its own.
  for (const auto& [idioma, label] : cases) EXPECT_EQ(loose_language_label(loose_language(idioma)), label) << idioma;
}

TEST_F(LooseQueue, NothingToTranscribeAndNoModel) {
  add({fx->speech});
  // An unknown id is skipped, which leaves the same empty selection as the next call.
  EXPECT_EQ(call("avulsos_degravar", R"({"ids":[9],"idioma":"pt"})").body, kNothingToTranscribe);
  EXPECT_EQ(call("avulsos_degravar", R"({"ids":[],"idioma":"pt"})").body, kNothingToTranscribe);
  ASSERT_TRUE(call("avulsos_degravar", R"({"ids":[0],"idioma":"pt"})").ok);
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();
  // Only "pronto" items: nothing is transcribed again.
  EXPECT_EQ(call("avulsos_degravar", R"({"ids":[0],"idioma":"pt"})").body, kNothingToTranscribe);

  use_model(fx->dir.path() / "nenhum.bin");
  // A fresh "ocioso" item is needed here, otherwise the reply would again be that there is nothing
  // to transcribe.
  add({fx->speech2});
  EXPECT_EQ(call("avulsos_degravar", R"({"ids":[1],"idioma":"pt"})").body, kModelNotFound);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pronto", "ocioso"}));
}

TEST_F(LooseQueue, RunOverSpeechBadFileAndEvents) {
  add({fx->speech, fx->junk, fx->dir.path() / "sumiu.wav"});
  ASSERT_EQ(call("avulsos_degravar", R"({"ids":[0,1,2],"idioma":" auto "})").body, "null");
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();
  const std::string lang = "detecção automática";
  const auto lines = sink.lines();
  // Two item events for each of the three files, one at the start and one at the end, then "done".
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], R"(item {"id":0,"status":"degravando","secs":0.0,"lang":")" + lang + R"(","erro":""})");
  EXPECT_EQ(lines[1], R"(item {"id":0,"status":"pronto","secs":1.4,"lang":")" + lang + R"(","erro":""})");
  // The 24 characters end at the first letter of the status, enough to tell "degravando" from
  // "pronto" and "erro".
  EXPECT_EQ(lines[2].substr(0, 24), R"(item {"id":1,"status":"d)");
  EXPECT_NE(lines[3].find(R"("status":"erro")"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("falha ao decodificar o áudio"), std::string::npos) << lines[3];
  EXPECT_NE(lines[5].find(R"("status":"erro")"), std::string::npos) << lines[5];
  EXPECT_EQ(lines[6], R"(done {"done":1,"total":3,"erros":2,"cancelled":false})");
  // Progress comes only for the item being transcribed, and ends at 100.
  for (auto& [n, p] : sink.events())
    if (n == "avulsos://progress") {
      EXPECT_EQ(p.substr(0, 7), R"({"id":0)");
    }

  const auto items = data().items;
  EXPECT_EQ(items[0].texto, kText);
  EXPECT_EQ(items[0].pct, 100u);
  EXPECT_FALSE(items[1].erro.empty());
  EXPECT_FALSE(running());
  // A failed item may be queued again; "erro" clears when it is.
  ASSERT_TRUE(call("avulsos_degravar", R"({"ids":[1],"idioma":"pt"})").ok);
  // Count 2, because the first run's "done" is still in the sink.
  ASSERT_TRUE(sink.wait_for("avulsos://done", 2));
  runtime.wait_idle();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pronto", "erro", "erro"}));
}

TEST_F(LooseQueue, TranscriptWithoutSegments) {
  use_model(fx->silent_model);
  add({fx->speech});
  ASSERT_TRUE(call("avulsos_degravar", R"({"ids":[0],"idioma":"pt"})").ok);
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();
  // `auto` copies the row out, as the parsed reply is a temporary that ends with this statement.
  const auto row = ok(call("avulsos_estado")).find("items")->as_array().at(0);
  EXPECT_EQ(row.find("status")->as_string(), "pronto");
  EXPECT_EQ(row.find("secs")->as_f64(), 0.0);
  EXPECT_FALSE(row.find("tem_texto")->as_bool());
  EXPECT_EQ(data().items[0].texto, "");
}

// Files queued while a run is active keep the language and effort the
// clerk chose for them.
TEST_F(LooseQueue, ItemsQueuedDuringARunKeepTheirOwnLanguage) {
  add({fx->speech, fx->speech2, fx->junk});
  Gate gate;
  // The gate stops the run at its model load, so it is active but has transcribed nothing while
  // the other two files are queued.
  LooseHooks hooks{nullptr, gated(gate), recording()};
  ASSERT_TRUE(start_loose_run(app, {0}, "pt", hooks));
  // Set after item 0 was queued. That item must still be seen with `balanced`, which shows that
  // the effort is fixed on queueing and not when the worker reaches the file.
  state.settings.with([](Settings& s) { s.effort = "max"; });
  EXPECT_EQ(call("avulsos_degravar", R"({"ids":[1],"idioma":"en"})").body, "null");
  state.settings.with([](Settings& s) { s.effort = "fast"; });
  EXPECT_EQ(call("avulsos_degravar", R"({"ids":[2],"idioma":"auto"})").body, "null");
  // A queued item shows the language it will be transcribed with.
  EXPECT_EQ(data().items[1].lang, "inglês");
  gate.open();
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();

  const auto s = seen();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].language, std::optional<std::string>("pt"));
  EXPECT_EQ(s[0].effort, engine::Effort::balanced);
  EXPECT_EQ(s[1].language, std::optional<std::string>("en"));
  EXPECT_EQ(s[1].effort, engine::Effort::max);
  EXPECT_EQ(s[2].language, std::nullopt);
  EXPECT_EQ(s[2].effort, engine::Effort::fast);
  const auto items = data().items;
  EXPECT_EQ(items[0].lang, "português");
  EXPECT_EQ(items[1].lang, "inglês");
  EXPECT_EQ(items[2].lang, "detecção automática");
  const auto lines = sink.lines();
  EXPECT_NE(lines[3].find(R"("id":1,"status":"pronto","secs":1.4,"lang":"inglês")"), std::string::npos) << lines[3];
  // One "done" with a total of 3: files queued meanwhile join the active run and start none of
  // their own.
  EXPECT_EQ(lines.back(), R"(done {"done":2,"total":3,"erros":1,"cancelled":false})");
}

TEST_F(LooseQueue, RemoveDuringTranscriptionAbortsThatItemOnly) {
  add({fx->speech, fx->speech2});
  LooseHooks hooks{nullptr, {}, recording("fala.wav")};
  ASSERT_TRUE(start_loose_run(app, {0, 1}, "pt", hooks));
  ASSERT_TRUE(wait_held(0));
  // Removing an item in progress only asks for the abort, so the reply still lists it at 40 %.
  const auto st = ok(call("avulsos_remover", R"({"id":0})"));
  EXPECT_EQ(st.find("items")->as_array().at(0).find("status")->as_string(), "degravando");
  EXPECT_EQ(st.find("items")->as_array().at(0).find("pct")->as_u64(), 40u);
  // Neither "limpar" during a run.
  EXPECT_EQ(ok(call("avulsos_limpar")).find("items")->as_array().size(), 2u);
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], R"(item {"id":0,"status":"ocioso","secs":0.0,"lang":"português","erro":""})");
  EXPECT_NE(lines[3].find(R"("id":1,"status":"pronto")"), std::string::npos);
  // Aborting one item marks the whole run as cancelled, though the other file was finished.
  EXPECT_EQ(lines[4], R"(done {"done":1,"total":2,"erros":0,"cancelled":true})");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"ocioso", "pronto"}));
  EXPECT_EQ(data().items[0].pct, 0u);
  // A flag left set would abort the next transcription as soon as it began.
  EXPECT_FALSE(state.avulsos->abort_flag->load());
  // A queued item removed is never transcribed.
  add({fx->junk});
  ASSERT_TRUE(start_loose_run(app, {0, 2}, "pt", LooseHooks{nullptr, {}, recording("fala.wav")}));
  ASSERT_TRUE(wait_held(0));
  // Item 2 goes first, while item 0 still holds the worker. In the other order the worker could
  // reach item 2 before its removal.
  ok(call("avulsos_remover", R"({"id":2})"));
  ok(call("avulsos_remover", R"({"id":0})"));
  ASSERT_TRUE(sink.wait_for("avulsos://done", 2));
  runtime.wait_idle();
  // Two transcriptions from the first run and one from the second.
  EXPECT_EQ(seen().size(), 3u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"ocioso", "pronto"}));
}

TEST_F(LooseQueue, CancelIdleRunningAndWhileTheModelLoads) {
  add({fx->speech, fx->speech2, fx->junk});
  // Idle: nothing changes.
  EXPECT_EQ(call("avulsos_cancelar").body, "null");
  EXPECT_FALSE(state.avulsos->abort_flag->load());
  EXPECT_EQ(data().cancel_requested, false);

  // Running: the second item (the first done) is aborted, the third goes
  // back to "ocioso" unstarted.
  ASSERT_TRUE(start_loose_run(app, {0, 1, 2}, "pt", LooseHooks{nullptr, {}, recording("outra fala.wav")}));
  ASSERT_TRUE(wait_held(1));
  EXPECT_EQ(call("avulsos_cancelar").body, "null");
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();
  EXPECT_EQ(sink.lines().back(), R"(done {"done":1,"total":3,"erros":0,"cancelled":true})");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pronto", "ocioso", "ocioso"}));
  EXPECT_FALSE(running());

  // While the model loads: the load completes, then the run ends at once.
  Gate gate;
  ASSERT_TRUE(start_loose_run(app, {1, 2}, "pt", LooseHooks{nullptr, gated(gate), recording()}));
  EXPECT_EQ(call("avulsos_cancelar").body, "null");
  gate.open();
  ASSERT_TRUE(sink.wait_for("avulsos://done", 2));
  runtime.wait_idle();
  EXPECT_EQ(sink.lines().back(), R"(done {"done":0,"total":3,"erros":0,"cancelled":true})");
  // Both entries come from the earlier run; the one cancelled during the load transcribed nothing.
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pronto", "ocioso", "ocioso"}));
  const auto d = data();
  EXPECT_FALSE(d.running || d.cancel_requested);
}

TEST_F(LooseQueue, ModelLoadFailureThenRetry) {
  use_model(fx->bad_model);
  add({fx->speech, fx->speech2});
  ASSERT_TRUE(call("avulsos_degravar", R"({"ids":[0,1],"idioma":"pt"})").ok);
  ASSERT_TRUE(sink.wait_for("avulsos://erro"));
  runtime.wait_idle();
  auto lines = sink.lines();
  // A failed load gives a single "erro" event, with no item events and no "done".
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 17), R"(erro {"message":")");
  // With an empty message the line would have 19 characters, so more than 20 asks for a message of
  // at least two.
  EXPECT_GT(lines[0].size(), 20u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"ocioso", "ocioso"}));
  EXPECT_FALSE(running());

  use_model(fx->model);
  ASSERT_TRUE(call("avulsos_degravar", R"({"ids":[0,1],"idioma":"pt"})").ok);
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();
  EXPECT_EQ(sink.lines().back(), R"(done {"done":2,"total":2,"erros":0,"cancelled":false})");
}

// Stands in for a machine with one CUDA GPU and no free memory.
class FullGpu : public ComputeDevices {
 public:
  bool cuda_runtime_loads() override { return true; }
  int cuda_device_count() override { return 1; }
  int vulkan_device_count() override { return 0; }
  // The runtime loads and one device is counted, so the choice gets as far as the memory test and
  // fails there.
  GpuMemory cuda_first_device_memory() override { return GpuMemory{0, 0}; }
  GpuMemory vulkan_first_device_memory() override { return GpuMemory{0, 0}; }
};

TEST_F(LooseQueue, GpuFallbackAndForcedCpu) {
  add({fx->speech});
  FullGpu gpu;
  std::vector<bool> gpu_flags;
  ModelLoader loader = [&](const fs::path& p, bool use_gpu) {
    gpu_flags.push_back(use_gpu);
    // Records the flag it was given but loads on the CPU regardless, so the test needs no GPU.
    return engine::load_model(p, false);
  };
  ASSERT_TRUE(start_loose_run(app, {0}, "pt", LooseHooks{&gpu, loader, {}}));
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  runtime.wait_idle();
  EXPECT_EQ(sink.lines().front(), "gpu-fallback null");

  // Forced to the CPU: no memory test, no event.
  state.force_cpu = true;
  add({fx->speech2});
  ASSERT_TRUE(start_loose_run(app, {1}, "pt", LooseHooks{&gpu, loader, {}}));
  ASSERT_TRUE(sink.wait_for("avulsos://done", 2));
  runtime.wait_idle();
  const auto lines = sink.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "gpu-fallback null"), 1);
  // One load for each run: the first false comes from the fallback, the second from `force_cpu`.
  // Read after `wait_idle`, when the worker no longer writes to the vector.
  EXPECT_EQ(gpu_flags, (std::vector<bool>{false, false}));
}

TEST_F(LooseQueue, RunsBesideTheConversationJob) {
  // The conversation's job holds its own model load open while the loose
  // queue loads its own and finishes.
  const fs::path folder = appdata_.dir() / "export";
  fs::create_directories(folder);
  // This name must match the message's MediaRef, and it is the key under which the transcript is
  // looked up at the end.
  fs::copy_file(fx->speech, folder / "PTT-1.wav");
  Conversation c;
  c.participants = {{"ana", "Ana", {}, {}}};
  c.messages = {Message{*LocalDateTime::from_parts(2024, 3, 5, 10, 0), std::string("ana"),
                        MediaRef{"PTT-1.wav", MediaKind::voice_note, std::nullopt, false}, std::nullopt}};
  state.conversation.set(c);
  state.export_path.set(folder);
  Gate gate;
  ASSERT_TRUE(start_transcription(app, JobHooks{nullptr, gated(gate)}));

  add({fx->speech});
  ASSERT_TRUE(call("avulsos_degravar", R"({"ids":[0],"idioma":"pt"})").ok);
  ASSERT_TRUE(sink.wait_for("avulsos://done"));
  // The job is still held at its gate, so the loose run finished without waiting for it.
  EXPECT_TRUE(state.job_running());
  EXPECT_EQ(statuses(), std::vector<std::string>{"pronto"});
  // `wait_idle` comes only after this, because the held job could not end before the gate opens.
  gate.open();
  ASSERT_TRUE(sink.wait_for("degravacao://done"));
  runtime.wait_idle();
  EXPECT_EQ(state.transcripts->get().count("PTT-1.wav"), 1u);
}

}  // namespace
