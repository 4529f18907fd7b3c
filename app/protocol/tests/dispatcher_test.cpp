/*
 * Checks how the dispatcher reads arguments, picks the thread for a body and delivers its reply.
 * The first tests go through a Harness with the program's own command table; the later ones build
 * small tables over a QueueExecutor, whose queue the test thread must run itself with run_until to
 * receive a task's reply. Expected error texts are compared whole, so a change of wording in the
 * readers shows up here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"

using namespace lav;
using lav::test::Harness;

namespace {

// A wrong value for each argument type, and the cause it must give.
struct Wrong {
  std::string json;
  std::string cause;
};

// Compares the type_info objects and not their addresses, which may differ for one and the same
// type.
bool is_type(const ArgInfo& a, const std::type_info& t) { return *a.type == t; }

// Paths belong here because their reader also takes a JSON string and gives the same cause for
// anything else.
bool is_text(const ArgInfo& a) {
  return is_type(a, typeid(std::string)) || is_type(a, typeid(std::optional<std::string>)) ||
         is_type(a, typeid(std::filesystem::path));
}

// The list cases begin with a valid element, so the cause has to come from the element that fails:
// `["a", 1]` must report the integer 1, not the list.
Wrong wrong_for(const ArgInfo& a) {
  if (is_text(a)) return {"7", "invalid type: integer `7`, expected a string"};
  if (is_type(a, typeid(bool))) return {"1", "invalid type: integer `1`, expected a boolean"};
  if (is_type(a, typeid(double))) return {"\"1\"", "invalid type: string \"1\", expected f64"};
  if (is_type(a, typeid(std::uint64_t))) return {"2.5", "invalid type: floating point `2.5`, expected u64"};
  if (is_type(a, typeid(std::vector<std::string>)))
    return {"[\"a\", 1]", "invalid type: integer `1`, expected a string"};
  if (is_type(a, typeid(std::vector<std::uint64_t>))) return {"[0, \"1\"]", "invalid type: string \"1\", expected u64"};
  if (is_type(a, typeid(Settings))) return {"\"x\"", "invalid type: string \"x\", expected struct Settings"};
  // An argument type that has no case above fails the test instead of going unchecked.
  ADD_FAILURE() << "argument " << a.key << " of a type without a wrong value";
  return {};
}

// These values only have to pass their readers. The argument under test comes after them and
// fails, so no command body runs with them.
std::string valid_for(const ArgInfo& a) {
  if (is_text(a)) return "\"x\"";
  if (is_type(a, typeid(bool))) return "true";
  if (is_type(a, typeid(double)) || is_type(a, typeid(std::uint64_t))) return "1";
  if (is_type(a, typeid(std::vector<std::string>)) || is_type(a, typeid(std::vector<std::uint64_t>))) return "[]";
  if (is_type(a, typeid(Settings))) return "{}";
  return "null";
}

}  // namespace

TEST(Dispatcher, ArgumentErrorsForEveryRegisteredRow) {
  test::TempAppData appdata;
  Harness h;
  // Walking the real table covers a newly added command without a change here, as long as
  // wrong_for knows its argument types.
  for (const CommandSpec& row : h.dispatcher.table()) {
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      // The arguments before i are valid, so the failure names argument i.
      std::string prefix = "{";
      for (std::size_t j = 0; j < i; ++j)
        prefix += "\"" + std::string(row.args[j].key) + "\":" + valid_for(row.args[j]) + ",";
      const std::string key(row.args[i].key);
      const std::string frame = "invalid args `" + key + "` for command `" + std::string(row.name) + "`: ";
      // An optional text may be left out, so it has no missing-key error to check.
      if (!is_type(row.args[i], typeid(std::optional<std::string>))) {
        std::string missing = prefix;
        // For `reviewed` of `set_conferido` the prefix is `{"filename":"x",` and loses its comma
        // before the brace is added. For a first argument it is just `{` and stays whole.
        if (missing.back() == ',') missing.pop_back();
        Reply r = h.call(std::string(row.name), missing + "}");
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.body, frame + "command " + std::string(row.name) + " missing required key " + key);
      }
      Wrong w = wrong_for(row.args[i]);
      Reply r = h.call(std::string(row.name), prefix + "\"" + key + "\":" + w.json + "}");
      EXPECT_FALSE(r.ok) << row.name;
      EXPECT_EQ(r.body, frame + w.cause);
    }
  }
}

TEST(Dispatcher, NamesAndArgumentRules) {
  test::TempAppData appdata;
  Harness h;
  Request req;
  // Names must match exactly, in case and in spaces. For an unknown one dispatch returns false and
  // never calls the reply, so the caller has to answer with command_not_found.
  req.name = "Gerar";
  EXPECT_FALSE(h.dispatcher.dispatch(req, [](Reply) { ADD_FAILURE() << "no reply for an unknown name"; }));
  req.name = "estado ";
  EXPECT_FALSE(h.dispatcher.dispatch(req, [](Reply) { ADD_FAILURE(); }));
  EXPECT_EQ(command_not_found("Gerar"), "Command Gerar not found");

  // Extra members are ignored; the first failing argument stops the body.
  EXPECT_TRUE(h.call("set_force_cpu", R"({"on":true,"extra":1})").ok);
  EXPECT_EQ(h.call("get_force_cpu").body, "true");
  EXPECT_FALSE(h.call("set_force_cpu", R"({"on":1})").ok);
  // Still true from the first call: 1 is no boolean, so the body that sets the flag didn't run.
  EXPECT_EQ(h.call("get_force_cpu").body, "true");

  // Unsigned integers: a negative one is an invalid value.
  Request r2;
  r2.name = "avulsos_remover";
  r2.args = *json::parse(R"({"id":-1})");
  EXPECT_EQ(read_argument<std::uint64_t>("avulsos_remover", "id", r2).error().text,
            "invalid args `id` for command `avulsos_remover`: invalid value: integer `-1`, expected u64");
  r2.args = *json::parse(R"({"id":7})");
  EXPECT_EQ(*read_argument<std::uint64_t>("avulsos_remover", "id", r2), 7u);

  // Optional texts: missing and null are both absent.
  using OptionalText = std::optional<std::string>;
  r2.args = *json::parse(R"({"from":null})");
  EXPECT_FALSE(*read_argument<OptionalText>("resumo_periodo", "from", r2));
  r2.args = *json::parse("{}");
  EXPECT_FALSE(*read_argument<OptionalText>("resumo_periodo", "from", r2));

  // A bytes payload fails at the first argument.
  r2.bytes_payload = true;
  EXPECT_EQ(read_argument<bool>("set_force_cpu", "on", r2).error().text,
            "invalid args `on` for command `set_force_cpu`: command set_force_cpu expected a value for key on but "
            "the IPC call used a bytes payload");

  EXPECT_EQ(h.call("app_info").body, R"({"version":"1.0.0","build":"B078"})");
}

TEST(Dispatcher, APathHoldingNulIsRefusedWhereItIsRead) {
  test::TempAppData appdata;
  Harness h;
  // Cut at the NUL, the text names the chat file while its end passes for an archive.
  std::ofstream(appdata.dir() / "_chat.txt") << "12/03/2024 10:30 - Ana: Oi\n";
  const std::string path = "\"" + (appdata.dir() / "_chat.txt").string() + "\\u0000.zip\"";
  const struct {
    const char* command;
    std::string args;
    const char* key;
  } cases[] = {
      {"analisar_export", "{\"path\":" + path + "}", "path"},
      {"abrir_projeto", "{\"path\":" + path + "}", "path"},
      {"salvar_projeto", "{\"path\":" + path + "}", "path"},
      {"modelo_requer_aviso", "{\"path\":" + path + "}", "path"},
      {"gerar", "{\"formato\":\"txt\",\"pasta\":" + path + "}", "pasta"},
  };
  // `gerar` gets a valid `formato` as well, which leaves `pasta` as the argument to fail.
  for (const auto& c : cases) {
    Reply r = h.call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.body, std::string("invalid args `") + c.key + "` for command `" + c.command +
                          "`: caminho inválido: contém um caractere nulo");
  }
  // Neither value was stored, because the refusal comes before a body runs.
  EXPECT_FALSE(h.state.conversation.get());
  EXPECT_FALSE(h.state.project_path.get());
}

TEST(Dispatcher, MainRepliesAtOnceTaskRepliesFromAnotherThroughTheMainLoop) {
  test::QueueExecutor main_thread;
  Runtime runtime(main_thread);
  AppState state;
  test::RecordingSink sink;
  App app{state, sink, runtime};
  // Atomic because the task rows write it from a worker thread while the test reads it on this
  // one.
  std::atomic<std::thread::id> body_thread;
  auto body = [&](Call& c) -> Status {
    body_thread = std::this_thread::get_id();
    c.out.string("feito");
    return {};
  };
  struct TaskArgs {
    std::string x;
  };
  // The same body behind a required argument, so that row `t` can also show an argument error
  // further down.
  auto task_body = [&](Call& c, const TaskArgs&) { return body(c); };
  Dispatcher d(app, {command("m", Runs::Main, body), command("t", Runs::Task, task_body, arg("x", &TaskArgs::x)),
                     command("p", Runs::TaskPool, body)});
  const auto me = std::this_thread::get_id();

  // A plain bool is enough: replies run on this thread, inside dispatch for `m` and inside
  // run_until for the tasks.
  bool got = false;
  std::thread::id reply_thread;
  ASSERT_TRUE(d.dispatch(Request{"m", json::Value(json::Object{}), false}, [&](Reply r) {
    EXPECT_EQ(r.body, "\"feito\"");
    reply_thread = std::this_thread::get_id();
    got = true;
  }));
  EXPECT_TRUE(got);  // answered before dispatch returned
  EXPECT_EQ(body_thread.load(), me);

  // `p` declares no arguments, so the `x` sent to both is an extra member that it ignores.
  for (const char* name : {"t", "p"}) {
    // Must be reset before each dispatch; a true left from the round before would end run_until
    // before the reply came.
    got = false;
    Reply reply;
    ASSERT_TRUE(d.dispatch(Request{name, *json::parse(R"({"x":"a"})"), false}, [&](Reply r) {
      reply = r;
      reply_thread = std::this_thread::get_id();
      got = true;
    }));
    main_thread.run_until([&] { return got; });
    EXPECT_TRUE(reply.ok);
    EXPECT_NE(body_thread.load(), me) << name;
    EXPECT_EQ(reply_thread, me) << name;
  }
  // A task's argument error is answered from the task too.
  got = false;
  Reply reply;
  // Dispatch accepts the request although `x` is missing, and the error arrives later as an
  // ordinary reply through the main queue.
  d.dispatch(Request{"t", json::Value(json::Object{}), false}, [&](Reply r) {
    reply = r;
    got = true;
  });
  main_thread.run_until([&] { return got; });
  EXPECT_EQ(reply.body, "invalid args `x` for command `t`: command t missing required key x");
}

TEST(DispatcherDeathTest, ARowThatNamesAMemberTwiceStopsTheTable) {
  // Both members have the same type, so naming `a` under the key `b` compiles and only the check
  // made when the row is built can catch it.
  struct Two {
    std::string a;
    std::string b;
  };
  auto body = [](Call&, const Two&) -> Status { return {}; };
  // The statement runs in a child process that has to die with this text on its error output; the
  // test process goes on.
  EXPECT_DEATH(command("x", Runs::Main, body, arg("a", &Two::a), arg("b", &Two::a)), "names a member twice");
}

// Running out of memory in a body, on the main thread or in a task, is
// answered as that command's error, and the next command still runs.
TEST(Dispatcher, OutOfMemoryIsAnErrorOfTheCommand) {
  test::QueueExecutor main_thread;
  Runtime runtime(main_thread);
  AppState state;
  test::RecordingSink sink;
  App app{state, sink, runtime};
  auto starved = [](Call& c) -> Status {
    // Written before the throw to show that the reply holds the error text alone, without the
    // partial output.
    c.out.string("parcial");
    throw std::bad_alloc();
  };
  auto fine = [](Call& c) -> Status {
    c.out.string("feito");
    return {};
  };
  Dispatcher d(app, {command("m", Runs::Main, starved), command("t", Runs::Task, starved),
                     command("p", Runs::TaskPool, starved), command("ok", Runs::Main, fine)});
  for (const char* name : {"m", "t", "p"}) {
    bool got = false;
    Reply reply;
    ASSERT_TRUE(d.dispatch(Request{name, json::Value(json::Object{}), false}, [&](Reply r) {
      reply = r;
      got = true;
    }));
    // For `m` the reply has already come inside dispatch, so the condition is met from the start
    // and one loop serves all three rows.
    main_thread.run_until([&] { return got; });
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body, "memória insuficiente para concluir \"" + std::string(name) +
                              "\": feche outros programas ou escolha arquivos menores e tente de novo");
  }
  Reply after;
  // A Main row answers before dispatch returns, so `after` can be read without running the queue.
  d.dispatch(Request{"ok", json::Value(json::Object{}), false}, [&](Reply r) { after = r; });
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.body, "\"feito\"");
}
