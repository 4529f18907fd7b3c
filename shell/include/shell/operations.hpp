#pragma once
// The shell's own operations (windows, dialogs, the calling window's title
// and height) as rows beside the program's command table, built on the
// same arguments: each row names how a page reaches it, who may ask it, its
// arguments (members of a struct, read by JSON key in order, with the
// command's argument errors) and its body.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/json.hpp"
#include "platform/result.hpp"
#include "shell/engine.hpp"

namespace lav::shell {

class DialogAnswers;
class WindowFitter;

// The envelopes of an answer.
std::string ok_envelope(std::string_view value_json);
std::string err_envelope(std::string_view text);

// How a page reaches an operation: a message under the operation's own name
// ("op"), its arguments being the message's other members; or a command
// name under "comando", its arguments being the message's "args".
enum class Reached { Operation, Command };

// Who may ask it: any page, or only the shell's own windows
// (`shell_operation_allowed`); any other caller is refused.
enum class Callers { AnyPage, ShellWindows };

// What a body reaches; `reply` is called once, on the main thread.
struct OperationCall {
  Engine& engine;
  DialogAnswers* answers;  // the automation's queue; null without it
  WindowFitter& fitter;
  const std::string& caller;  // the label of the window that asked
  PageReply reply;

  // {"ok": null}, or the error's text.
  void answer(const Status& st);
  // {"ok": value}.
  void answer_value(std::string_view value_json);
};

struct OperationRow {
  std::string_view name;
  Reached reached = Reached::Operation;
  Callers callers = Callers::ShellWindows;
  std::vector<ArgInfo> args;  // in reading order
  // Reads the arguments and runs the body on them; the first failing
  // argument is answered as the error and the body does not run.
  std::function<void(OperationCall&, const Request&)> run;
};

// An argument a page may leave out: absent, its member keeps the default
// its struct gives it; present, it reads as `arg` does.
template <class A, class T>
struct ArgOrDefault : Arg<A, T> {};

template <class A, class T>
constexpr ArgOrDefault<A, T> arg_or_default(std::string_view key, T A::*member) {
  return {arg(key, member)};
}

// The file filters of a dialog: a list of {"nome": text, "extensoes":
// [text, ...]}, either member left out as empty.
Status read_value(const json::Value& v, std::vector<FileFilter>& out);
// A message box's kind: "warning", "error", any other text an information.
Status read_value(const json::Value& v, MessageKind& out);

namespace detail {

template <class Row>
inline constexpr bool keeps_default = false;
template <class A, class T>
inline constexpr bool keeps_default<ArgOrDefault<A, T>> = true;

template <class A, class T>
Status read_operation_member(std::string_view op, const Arg<A, T>& one, bool or_default, const Request& req,
                             A& into) {
  if (or_default && req.args.find(one.key) == nullptr) return {};
  LAV_TRY(v, read_argument<T>(op, one.key, req));
  into.*one.member = std::move(v);
  return {};
}

template <class A, class T>
constexpr const std::type_info* member_type(T A::*) {
  return &typeid(T);
}

}  // namespace detail

// An operation without arguments; `body` is `void(OperationCall&)`.
template <class Body>
  requires std::is_invocable_r_v<void, const Body&, OperationCall&>
OperationRow operation(std::string_view name, Reached reached, Callers callers, Body body) {
  return OperationRow{name, reached, callers, {},
                      [body = std::move(body)](OperationCall& c, const Request&) { body(c); }};
}

// An operation whose arguments are the members of `A`, each named once by
// `arg` or `arg_or_default`; `body` is `void(OperationCall&, const A&)`.
// A wrong body or count does not compile, a member named twice stops the
// table's construction.
template <class A, class Body, class... Args>
OperationRow operation(std::string_view name, Reached reached, Callers callers, Body body, Args... args) {
  static_assert(std::is_invocable_r_v<void, const Body&, OperationCall&, const A&>,
                "the body must take the row's argument struct");
  static_assert(::lav::detail::member_count<A>() == sizeof...(Args),
                "the row must name every member of its argument struct");
  LAV_CHECK(::lav::detail::each_member_once(args...), "an operation row names a member twice");
  return OperationRow{name, reached, callers, {ArgInfo{args.key, detail::member_type(args.member)}...},
                      [name, body = std::move(body), args...](OperationCall& c, const Request& req) {
                        A a{};
                        Status st;
                        if (!((st = detail::read_operation_member(name, args, detail::keeps_default<Args>, req, a)) && ...))
                          return c.reply(err_envelope(st.error().text));
                        body(c, std::as_const(a));
                      }};
}

// Every operation of the shell, in the order the bridge looks them up.
std::vector<OperationRow> operation_table();

}  // namespace lav::shell
