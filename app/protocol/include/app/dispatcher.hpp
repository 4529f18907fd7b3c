#pragma once
// The command dispatcher: one declarative table of commands, each with its
// arguments (read by JSON key, in order, each by the readers of
// app/record.hpp), where its body runs and the body.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "app/record.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "core/json.hpp"
#include "platform/result.hpp"

namespace lav {

enum class Runs { Main, Task, TaskPool };

struct Call {
  App& app;
  json::Writer& out;  // the reply value; nothing written answers null
};

struct Request {
  std::string name;
  json::Value args;            // the JSON object of arguments
  bool bytes_payload = false;  // the call carried raw bytes instead
};

// One argument as a row reads it: its JSON key and the type of its member.
struct ArgInfo {
  std::string_view key;
  const std::type_info* type;
};

struct CommandSpec {
  std::string_view name;
  Runs runs = Runs::Main;
  std::vector<ArgInfo> args;  // in reading order
  // Reads the arguments of the request and runs the body on them; the
  // first failing argument is the error and the body does not run.
  std::function<Status(Call&, const Request&)> run;
};

namespace detail {

// The value under `key`; nullptr for an absent optional argument; else the
// whole argument error (a bytes payload, a missing required key).
Result<const json::Value*> argument_json(std::string_view command, std::string_view key, const Request& req,
                                         bool optional);
// "invalid args `{key}` for command `{command}`: {cause}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view cause);

template <class T>
inline constexpr bool is_optional_argument = false;
template <>
inline constexpr bool is_optional_argument<std::optional<std::string>> = true;

}  // namespace detail

// Reads one argument by its key; the error is the whole argument error text.
// An absent optional text is no error.
template <class T>
Result<T> read_argument(std::string_view command, std::string_view key, const Request& req) {
  LAV_TRY(v, detail::argument_json(command, key, req, detail::is_optional_argument<T>));
  T out{};
  if (!v) return out;
  Status st = read_value(*v, out);
  if (!st) return fail_text(detail::argument_error(key, command, st.error().text));
  return out;
}

// One argument of a row: its JSON key and the member of the command's
// argument struct it fills, a field as records have them.
template <class A, class T>
using Arg = Field<A, T>;

template <class A, class T>
constexpr Arg<A, T> arg(std::string_view key, T A::*member) {
  return field(key, member);
}

// The arguments of the commands that take one path (several features have
// them).
struct PathArgs {
  std::filesystem::path path;
};

namespace detail {

template <class A, class T>
Status read_member(std::string_view command, const Arg<A, T>& one, const Request& req, A& into) {
  LAV_TRY(v, read_argument<T>(command, one.key, req));
  into.*one.member = std::move(v);
  return {};
}

template <class A, class T, class U>
bool same_member(T A::*a, U A::*b) {
  if constexpr (std::is_same_v<T, U>)
    return a == b;
  else
    return false;
}

// Whether the arguments of a row name each member once (each matches only
// itself).
template <class... Args>
bool each_member_once(const Args&... args) {
  std::size_t matches = 0;
  auto count_matches = [&](const auto& one) { ((matches += same_member(one.member, args.member)), ...); };
  (count_matches(args), ...);
  return matches == sizeof...(Args);
}

}  // namespace detail

// A command without arguments; `body` is `Status(Call&)`.
template <class Body>
  requires std::is_invocable_r_v<Status, const Body&, Call&>
CommandSpec command(std::string_view name, Runs runs, Body body) {
  return CommandSpec{name, runs, {}, [body = std::move(body)](Call& c, const Request&) { return body(c); }};
}

// A command whose arguments are the members of `A`, read by key in the
// order given; `body` is `Status(Call&, const A&)`. Every member of `A` is
// named once: a wrong body or count does not compile, a member named twice
// stops the table's construction.
template <class A, class Body, class... T>
CommandSpec command(std::string_view name, Runs runs, Body body, Arg<A, T>... args) {
  static_assert(std::is_invocable_r_v<Status, const Body&, Call&, const A&>,
                "the body must take the row's argument struct");
  static_assert(detail::member_count<A>() == sizeof...(T), "the row must name every member of its argument struct");
  LAV_CHECK(detail::each_member_once(args...), "a command row names a member twice");
  return CommandSpec{name, runs, {ArgInfo{args.key, &typeid(T)}...},
                     [name, body = std::move(body), args...](Call& c, const Request& req) -> Status {
                       A a{};
                       Status st;
                       if (!((st = detail::read_member(name, args, req, a)) && ...)) return st;
                       return body(c, std::as_const(a));
                     }};
}

struct Reply {
  bool ok = false;
  std::string body;  // compact JSON of the value, or the error text
};

using Responder = std::function<void(Reply)>;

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
