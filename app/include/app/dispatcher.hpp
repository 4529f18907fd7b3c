#pragma once
// The command dispatcher: one declarative table of commands, each with its
// arguments (read by JSON key, in order), where its body runs and the body.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace lav {

// Events leave the backend through this sink, from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON text, or absent for events without one.
  virtual void emit(std::string_view name, std::optional<std::string> payload_json) = 0;
};

// A window of the shell, for the commands that act on their caller.
class Window;

// What every body may reach: the working state, the event sink and the
// runtime (the "application handle" of the bodies that start threads or
// send events).
struct App {
  AppState& state;
  EventSink& events;
  Runtime& runtime;
};

enum class ArgKind { text, optional_text, boolean, number, unsigned_int, text_array, uint_array, settings };
enum class Runs { main, task, task_pool };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

using ArgValue = std::variant<std::string, std::optional<std::string>, bool, double, std::uint64_t,
                              std::vector<std::string>, std::vector<std::uint64_t>, Settings>;

// The arguments of one call, in the order of the command's row.
class Args {
 public:
  explicit Args(std::vector<ArgValue> v) : v_(std::move(v)) {}
  const std::string& text(std::size_t i) const { return get<std::string>(i); }
  const std::optional<std::string>& optional_text(std::size_t i) const { return get<std::optional<std::string>>(i); }
  bool boolean(std::size_t i) const { return get<bool>(i); }
  double number(std::size_t i) const { return get<double>(i); }
  std::uint64_t unsigned_int(std::size_t i) const { return get<std::uint64_t>(i); }
  const std::vector<std::string>& texts(std::size_t i) const { return get<std::vector<std::string>>(i); }
  const std::vector<std::uint64_t>& uints(std::size_t i) const { return get<std::vector<std::uint64_t>>(i); }
  const Settings& settings(std::size_t i) const { return get<Settings>(i); }

 private:
  template <class T>
  const T& get(std::size_t i) const {
    LAV_CHECK(i < v_.size(), "argument index out of range");
    const T* p = std::get_if<T>(&v_[i]);
    LAV_CHECK(p, "argument of another kind");
    return *p;
  }
  std::vector<ArgValue> v_;
};

struct Call {
  const Args& args;
  App& app;
  Window* window;  // the calling window, for the commands that take it
  json::Writer& out;  // the reply value; nothing written answers null
};

using Body = std::function<Status(Call&)>;

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs = Runs::main;
  bool takes_window = false;
  bool takes_app = false;
  Body body;
};

struct Request {
  std::string name;
  json::Value args;            // the JSON object of arguments
  bool bytes_payload = false;  // the call carried raw bytes instead
  Window* window = nullptr;
};

struct Reply {
  bool ok = false;
  std::string body;  // compact JSON of the value, or the error text
};

using Responder = std::function<void(Reply)>;

// Reads one argument by its key; the error is the whole argument error text.
Result<ArgValue> read_argument(std::string_view command, const ArgSpec& arg, const Request& req);

class Dispatcher {
 public:
  Dispatcher(App& app, std::vector<CommandSpec> table);

  // False for a name outside the table (the caller answers
  // "Command {} not found"); otherwise the reply is sent once through
  // `respond`: at once for main commands, on the main executor for tasks.
  bool dispatch(Request req, Responder respond);

  const std::vector<CommandSpec>& table() const { return table_; }

 private:
  Reply run(const CommandSpec& row, const Request& req);
  App& app_;
  std::vector<CommandSpec> table_;
};

// "Command {} not found".
std::string command_not_found(std::string_view name);

// Every command whose body is built, in table order.
std::vector<CommandSpec> command_table();

}  // namespace lav
