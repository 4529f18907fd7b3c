/*
 * Turns a named request from the page into a call of the matching command and hands its JSON text,
 * or an error text, to the responder. The dispatcher looks the name up in its table, converts the
 * JSON arguments to typed values in the order the row declares them, and runs the row's body with
 * a fresh JSON writer. Main-thread rows answer before dispatch returns; the others run in a task
 * and post their answer back to the main executor. That task keeps pointers to the dispatcher and
 * to its table row, so both must outlive it.
 */
#include "app/dispatcher.hpp"

#include <memory>

namespace lav {

namespace {

// Wraps a cause in the message shared by the argument failures, naming both key and command.
std::string arg_error(std::string_view key, std::string_view command, std::string_view cause) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return s;
}

// Accepts just the unsigned kind. An integer held as signed is refused with its value in the
// message, so -3 reads "invalid value: integer `-3`, expected u64"; other kinds get a type
// message.
Result<std::uint64_t> as_u64(const json::Value& v) {
  if (v.kind() == json::Kind::unsigned_int) return v.as_u64();
  if (v.kind() == json::Kind::signed_int)
    return fail_text("invalid value: integer `" + std::to_string(v.as_i64()) + "`, expected u64");
  return fail_text(json::invalid_type(v, "u64"));
}

Result<ArgValue> convert(const json::Value& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
      return ArgValue{v.as_string()};
    case ArgKind::optional_text:
      // An explicit null gives the same empty optional as a key that is absent, which
      // read_argument handles before calling this.
      if (v.is_null()) return ArgValue{std::optional<std::string>{}};
      if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
      return ArgValue{std::optional<std::string>{v.as_string()}};
    case ArgKind::boolean:
      if (!v.is_bool()) return fail_text(json::invalid_type(v, "a boolean"));
      return ArgValue{v.as_bool()};
    case ArgKind::number:
      if (!v.is_number()) return fail_text(json::invalid_type(v, "f64"));
      return ArgValue{v.number_as_f64()};
    case ArgKind::unsigned_int: {
      LAV_TRY(u, as_u64(v));
      return ArgValue{u};
    }
    case ArgKind::text_array: {
      if (!v.is_array()) return fail_text(json::invalid_type(v, "a sequence"));
      std::vector<std::string> out;
      out.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) {
        // One bad element fails the whole array; nothing partial is returned.
        if (!e.is_string()) return fail_text(json::invalid_type(e, "a string"));
        out.push_back(e.as_string());
      }
      return ArgValue{std::move(out)};
    }
    case ArgKind::uint_array: {
      if (!v.is_array()) return fail_text(json::invalid_type(v, "a sequence"));
      std::vector<std::uint64_t> out;
      out.reserve(v.as_array().size());
      for (const json::Value& e : v.as_array()) {
        LAV_TRY(u, as_u64(e));
        out.push_back(u);
      }
      return ArgValue{std::move(out)};
    }
    case ArgKind::settings: {
      LAV_TRY(s, read_settings(v));
      return ArgValue{std::move(s)};
    }
  }
  // Reached if kind holds a value outside the cases above.
  return fail_text("unknown argument kind");
}

}  // namespace

// Checks run from the outside in: payload form, presence of the key, then type. Errors from
// convert know neither key nor command, so they are wrapped here.
Result<ArgValue> read_argument(std::string_view command, const ArgSpec& arg, const Request& req) {
  // A bytes payload has no keys to look up, so even an optional argument fails here.
  if (req.bytes_payload) {
    std::string cause = "command ";
    cause.append(command).append(" expected a value for key ").append(arg.key).append(
        " but the IPC call used a bytes payload");
    return fail_text(arg_error(arg.key, command, cause));
  }
  const json::Value* v = req.args.find(arg.key);
  if (!v) {
    if (arg.kind == ArgKind::optional_text) return ArgValue{std::optional<std::string>{}};
    std::string cause = "command ";
    cause.append(command).append(" missing required key ").append(arg.key);
    return fail_text(arg_error(arg.key, command, cause));
  }
  auto r = convert(*v, arg.kind);
  if (!r) return fail_text(arg_error(arg.key, command, r.error().text));
  return r;
}

std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

Dispatcher::Dispatcher(App& app, std::vector<CommandSpec> table) : app_(app), table_(std::move(table)) {}

// Stops at the first argument that fails, so the body runs with a full set of values or not at
// all. On failure, anything the body already wrote is dropped and the error text becomes the
// reply.
Reply Dispatcher::run(const CommandSpec& row, const Request& req) {
  std::vector<ArgValue> values;
  values.reserve(row.args.size());
  for (const ArgSpec& a : row.args) {
    auto v = read_argument(row.name, a, req);
    if (!v) return Reply{false, v.error().text};
    values.push_back(std::move(v).value());
  }
  Args args(std::move(values));
  json::Writer out;
  Call call{args, app_, req.window, out};
  Status st = row.body(call);
  if (!st) return Reply{false, st.error().text};
  std::string body = out.take();
  // A command that writes nothing still has to answer with valid JSON.
  if (body.empty()) body = "null";
  return Reply{true, std::move(body)};
}

bool Dispatcher::dispatch(Request req, Responder respond) {
  const CommandSpec* row = nullptr;
  for (const CommandSpec& c : table_)
    if (c.name == req.name) {
      row = &c;
      break;
    }
  // False means an unknown name, and respond has not been called; the caller must answer, as req
  // and respond were taken by value.
  if (!row) return false;
  if (row->runs == Runs::main) {
    respond(run(*row, req));
    return true;
  }
  // Tasks: the whole request moves into the task, which answers through the
  // main executor.
  auto shared = std::make_shared<Request>(std::move(req));
  // Shared ownership keeps the request alive for the task after dispatch returns.
  app_.runtime.tasks.submit([this, row, shared, respond = std::move(respond)]() mutable {
    Reply reply;
    if (row->runs == Runs::task_pool) {
      // The inner lambda captures by reference, which holds because get() blocks this task until
      // the pool has finished.
      reply = app_.runtime.blocking.run([&] { return run(*row, *shared); }).get();
    } else {
      reply = run(*row, *shared);
    }
    // The responder is called from the main executor, not from the thread that ran the command.
    app_.runtime.main.post([respond = std::move(respond), reply = std::move(reply)]() mutable { respond(std::move(reply)); });
  });
  return true;
}

}  // namespace lav
