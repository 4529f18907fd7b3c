#include "app/dispatcher.hpp"

#include <memory>
#include <new>

namespace lav {

namespace {

Result<std::uint64_t> as_u64(const json::Value& v) {
  if (v.kind() == json::Kind::UnsignedInt) return v.as_u64();
  if (v.kind() == json::Kind::SignedInt)
    return fail_text("invalid value: integer `" + std::to_string(v.as_i64()) + "`, expected u64");
  return fail_text(json::invalid_type(v, "u64"));
}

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

Status read_value(const json::Value& v, std::string& out) {
  if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

Status read_value(const json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
  out = v.as_string();
  return {};
}

Status read_value(const json::Value& v, std::filesystem::path& out) {
  if (!v.is_string()) return fail_text(json::invalid_type(v, "a string"));
  if (v.as_string().find('\0') != std::string::npos) return fail_text("caminho inválido: contém um caractere nulo");
  out = std::filesystem::path(v.as_string());
  return {};
}

Status read_value(const json::Value& v, bool& out) {
  if (!v.is_bool()) return fail_text(json::invalid_type(v, "a boolean"));
  out = v.as_bool();
  return {};
}

Status read_value(const json::Value& v, double& out) {
  if (!v.is_number()) return fail_text(json::invalid_type(v, "f64"));
  out = v.number_as_f64();
  return {};
}

Status read_value(const json::Value& v, std::uint64_t& out) {
  LAV_TRY(u, as_u64(v));
  out = u;
  return {};
}

Status read_value(const json::Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return fail_text(json::invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.as_array().size());
  for (const json::Value& e : v.as_array()) {
    if (!e.is_string()) return fail_text(json::invalid_type(e, "a string"));
    out.push_back(e.as_string());
  }
  return {};
}

Status read_value(const json::Value& v, std::vector<std::uint64_t>& out) {
  if (!v.is_array()) return fail_text(json::invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.as_array().size());
  for (const json::Value& e : v.as_array()) {
    LAV_TRY(u, as_u64(e));
    out.push_back(u);
  }
  return {};
}

Status read_value(const json::Value& v, Settings& out) {
  LAV_TRY(s, read_settings(v));
  out = std::move(s);
  return {};
}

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
