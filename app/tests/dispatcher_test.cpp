/*
 * Checks how commands are found by name, how their JSON arguments are read, what text a bad one
 * produces, and on which thread the body and the reply run. Two tests use the program's own
 * command table through Harness, while the last builds a small table whose rows share one body.
 * The two helper functions give a wrong and a valid value for each argument kind, so the sweep
 * over the table takes in new commands by itself. Error texts are compared whole, so a change of
 * wording must be made here too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.hpp"

using namespace lav;
using lav::test::Harness;

namespace {

// A wrong value for each argument kind, and the cause it must give.
struct Wrong {
  std::string json;
  std::string cause;
};

// For the arrays the first element is valid, so the error has to come from checking the elements
// and not just the array itself. A new ArgKind needs a case here and in valid_for.
Wrong wrong_for(ArgKind k) {
  switch (k) {
    case ArgKind::text:
    case ArgKind::optional_text: return {"7", "invalid type: integer `7`, expected a string"};
    case ArgKind::boolean: return {"1", "invalid type: integer `1`, expected a boolean"};
    case ArgKind::number: return {"\"1\"", "invalid type: string \"1\", expected f64"};
    case ArgKind::unsigned_int: return {"2.5", "invalid type: floating point `2.5`, expected u64"};
    case ArgKind::text_array: return {"[\"a\", 1]", "invalid type: integer `1`, expected a string"};
    case ArgKind::uint_array: return {"[0, \"1\"]", "invalid type: string \"1\", expected u64"};
    case ArgKind::settings: return {"\"x\"", "invalid type: string \"x\", expected struct Settings"};
  }
  return {};
}

// The smallest values that read without error. If one were refused, the sweep would get an error
// naming an earlier argument than the one under test.
std::string valid_for(ArgKind k) {
  switch (k) {
    case ArgKind::text:
    case ArgKind::optional_text: return "\"x\"";
    case ArgKind::boolean: return "true";
    case ArgKind::number: return "1";
    case ArgKind::unsigned_int: return "1";
    case ArgKind::text_array: return "[]";
    case ArgKind::uint_array: return "[]";
    case ArgKind::settings: return "{}";
  }
  return "null";
}

}  // namespace

// Goes through the arguments of each row from left to right and expects a missing key and a wrong
// type to be reported for exactly that argument. Reading fails in these calls, so the commands'
// real work is not needed.
TEST(Dispatcher, ArgumentErrorsForEveryRegisteredRow) {
  test::TempAppData appdata;
  Harness h;
  for (const CommandSpec& row : h.dispatcher.table()) {
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      // The arguments before i are valid, so the failure names argument i.
      std::string prefix = "{";
      for (std::size_t j = 0; j < i; ++j)
        prefix += "\"" + std::string(row.args[j].key) + "\":" + valid_for(row.args[j].kind) + ",";
      const std::string key(row.args[i].key);
      const std::string frame = "invalid args `" + key + "` for command `" + std::string(row.name) + "`: ";
      // An optional text may be left out, so it has no missing-key error to check; its wrong type
      // is still tested below.
      if (row.args[i].kind != ArgKind::optional_text) {
        std::string missing = prefix;
        // With earlier arguments the prefix ends in a comma, which must go before the brace
        // closes: {"a":"x", becomes {"a":"x"}. For the first argument it is just { and nothing is
        // removed.
        if (missing.back() == ',') missing.pop_back();
        Reply r = h.call(std::string(row.name), missing + "}");
        EXPECT_FALSE(r.ok) << row.name;
        EXPECT_EQ(r.body, frame + "command " + std::string(row.name) + " missing required key " + key);
      }
      Wrong w = wrong_for(row.args[i].kind);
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
  req.name = "Gerar";
  // An unknown name is told by the return value alone, and the reply callback must stay uncalled.
  // Names match exactly, so a capital letter or a trailing space is enough to miss.
  EXPECT_FALSE(h.dispatcher.dispatch(req, [](Reply) { ADD_FAILURE() << "no reply for an unknown name"; }));
  req.name = "estado ";
  EXPECT_FALSE(h.dispatcher.dispatch(req, [](Reply) { ADD_FAILURE(); }));
  EXPECT_EQ(command_not_found("Gerar"), "Command Gerar not found");

  // Extra members are ignored; the first failing argument stops the body.
  EXPECT_TRUE(h.call("set_force_cpu", R"({"on":true,"extra":1})").ok);
  EXPECT_EQ(h.call("get_force_cpu").body, "true");
  EXPECT_FALSE(h.call("set_force_cpu", R"({"on":1})").ok);
  EXPECT_EQ(h.call("get_force_cpu").body, "true");

  // Unsigned integers: a negative one is an invalid value.
  ArgSpec u{"id", ArgKind::unsigned_int};
  Request r2;
  r2.name = "avulsos_remover";
  r2.args = *json::parse(R"({"id":-1})");
  // -1 is an integer but outside the range of u64, so the text says "invalid value", where 2.5 in
  // the table above gives "invalid type".
  EXPECT_EQ(read_argument("avulsos_remover", u, r2).error().text,
            "invalid args `id` for command `avulsos_remover`: invalid value: integer `-1`, expected u64");
  r2.args = *json::parse(R"({"id":7})");
  EXPECT_EQ(std::get<std::uint64_t>(*read_argument("avulsos_remover", u, r2)), 7u);

  // Optional texts: missing and null are both absent.
  ArgSpec o{"from", ArgKind::optional_text};
  r2.args = *json::parse(R"({"from":null})");
  EXPECT_FALSE(std::get<std::optional<std::string>>(*read_argument("resumo_periodo", o, r2)));
  r2.args = *json::parse("{}");
  EXPECT_FALSE(std::get<std::optional<std::string>>(*read_argument("resumo_periodo", o, r2)));

  // A bytes payload fails at the first argument.
  r2.bytes_payload = true;
  EXPECT_EQ(read_argument("set_force_cpu", {"on", ArgKind::boolean}, r2).error().text,
            "invalid args `on` for command `set_force_cpu`: command set_force_cpu expected a value for key on but "
            "the IPC call used a bytes payload");

  // Fixed to the current version and build, so this line must change along with them.
  EXPECT_EQ(h.call("app_info").body, R"({"version":"1.0.0","build":"B078"})");
}

// One body runs under three modes and records its thread, while the callbacks record where the
// reply arrives. A main row must do both on the caller's thread before `dispatch` returns. Task
// rows must run the body elsewhere and still reply on the caller's thread, through the queue.
TEST(Dispatcher, MainRepliesAtOnceTaskRepliesFromAnotherThroughTheMainLoop) {
  test::QueueExecutor main_thread;
  Runtime runtime(main_thread);
  AppState state;
  test::RecordingSink sink;
  App app{state, sink, runtime};
  // Atomic because a task writes it from another thread while the test reads it here.
  // `reply_thread` can be plain, since replies are expected on the test's own thread.
  std::atomic<std::thread::id> body_thread;
  auto body = [&](Call& c) -> Status {
    body_thread = std::this_thread::get_id();
    c.out.string("feito");
    return {};
  };
  Dispatcher d(app, {{"m", {}, Runs::main, false, false, body},
                     {"t", {{"x", ArgKind::text}}, Runs::task, false, false, body},
                     {"p", {}, Runs::task_pool, false, false, body}});
  const auto me = std::this_thread::get_id();

  bool got = false;
  std::thread::id reply_thread;
  ASSERT_TRUE(d.dispatch(Request{"m", json::Value(json::Object{}), false, nullptr}, [&](Reply r) {
    EXPECT_EQ(r.body, "\"feito\"");
    reply_thread = std::this_thread::get_id();
    got = true;
  }));
  EXPECT_TRUE(got);  // answered before dispatch returned
  EXPECT_EQ(body_thread.load(), me);

  // Row "p" declares no arguments, so the `x` in the shared request is an extra member there and
  // is ignored.
  for (const char* name : {"t", "p"}) {
    got = false;
    Reply reply;
    ASSERT_TRUE(d.dispatch(Request{name, *json::parse(R"({"x":"a"})"), false, nullptr}, [&](Reply r) {
      reply = r;
      reply_thread = std::this_thread::get_id();
      got = true;
    }));
    // Runs the queued work on this thread until the reply is in. The callback refers to locals of
    // this round, so the loop must not move on before that.
    main_thread.run_until([&] { return got; });
    EXPECT_TRUE(reply.ok);
    EXPECT_NE(body_thread.load(), me) << name;
    EXPECT_EQ(reply_thread, me) << name;
  }
  // A task's argument error is answered from the task too.
  got = false;
  Reply reply;
  // The missing `x` does not show in what `dispatch` does here; its error text comes as a reply
  // through the queue, like a normal result.
  d.dispatch(Request{"t", json::Value(json::Object{}), false, nullptr}, [&](Reply r) {
    reply = r;
    got = true;
  });
  main_thread.run_until([&] { return got; });
  EXPECT_EQ(reply.body, "invalid args `x` for command `t`: command t missing required key x");
}
