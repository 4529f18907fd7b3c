#include "app/dispatcher.hpp"

#include <memory>
#include <new>

namespace lav {

namespace {

// Runs the body; running out of memory inside it is answered as an error
// of the command, and the program goes on.
Status run_body(const CommandSpec& row, Call& call, const Request& req) {
  try {
    return row.run(call, req);
  } catch (const std::bad_alloc&) {
    return fail_text("memória insuficiente para concluir \"" + std::string(row.name) +
                     "\": feche outros programas ou escolha arquivos menores e tente de novo");
  }
}

}  // namespace

namespace detail {

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return s;
}

Result<const json::Value*> argument_json(std::string_view command, std::string_view key, const Request& req,
                                         bool optional) {
  if (req.bytes_payload) {
    std::string cause = "command ";
    cause.append(command).append(" expected a value for key ").append(key).append(
        " but the IPC call used a bytes payload");
    return fail_text(argument_error(key, command, cause));
  }
  const json::Value* v = req.args.find(key);
  if (!v && !optional) {
    std::string cause = "command ";
    cause.append(command).append(" missing required key ").append(key);
    return fail_text(argument_error(key, command, cause));
  }
  return v;
}

}  // namespace detail

std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

Dispatcher::Dispatcher(App& app, std::vector<CommandSpec> table) : app_(app), table_(std::move(table)) {}

Reply Dispatcher::run(const CommandSpec& row, const Request& req) {
  json::Writer out;
  Call call{app_, out};
  Status st = run_body(row, call, req);
  if (!st) return Reply{false, st.error().text};
  std::string body = out.take();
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
  if (!row) return false;
  if (row->runs == Runs::Main) {
    respond(run(*row, req));
    return true;
  }
  // Tasks: the whole request moves into the task, which answers through the
  // main executor.
  auto shared = std::make_shared<Request>(std::move(req));
  app_.runtime.tasks.submit([this, row, shared, respond = std::move(respond)]() mutable {
    Reply reply;
    if (row->runs == Runs::TaskPool) {
      reply = app_.runtime.blocking.run([&] { return run(*row, *shared); }).get();
    } else {
      reply = run(*row, *shared);
    }
    app_.runtime.main.post([respond = std::move(respond), reply = std::move(reply)]() mutable { respond(std::move(reply)); });
  });
  return true;
}

}  // namespace lav
