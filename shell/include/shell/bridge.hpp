#pragma once
// The page bridge: the one global object every page finds ("lavrato"), put
// in before the page's own scripts, and the shell's side of it. A page
// sends a message naming an operation; the bridge runs the shell's own
// operations by their rows (shell/operations.hpp: the windows and dialogs
// only for a window labelled "main" or "dlg-*" that shows a page the shell
// served itself) and the program's commands through the dispatcher for any
// page. Every answer goes back as {"ok": value} or {"err": text}; the page's
// script resolves or rejects with it. Nothing here touches a window but
// through the engine.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/record.hpp"
#include "core/json.hpp"
#include "shell/engine.hpp"
#include "shell/operations.hpp"

namespace lav::shell {

// The address of the shell's own pages: "lavrato://app/" + the page's name.
inline constexpr std::string_view kPageScheme = "lavrato";
inline constexpr std::string_view kPageOrigin = "lavrato://app";
// The media scheme the pages also reach by fetch.
inline constexpr std::string_view kMediaScheme = "lavrato-audio";

// The events a file drop is delivered under: the present name and the
// older one, with one payload. The number tells the drops apart, so a page
// that listens under both names takes each drop once.
struct DropPayload {
  std::vector<std::string> paths;
  std::uint64_t id = 0;
};
constexpr auto describe(std::type_identity<DropPayload>) {
  using P = DropPayload;
  return record<P>("DropPayload", field("paths", &P::paths), field("id", &P::id));
}
inline constexpr Event<DropPayload> kFileDropEvent{"lavrato://soltar-arquivos"};
inline constexpr Event<DropPayload> kFileDropEventOld{"lavrato://arquivos-soltos"};
// The one-shot report of a window that could not be created, to the
// window that asked.
struct WindowFailedPayload {
  std::string rotulo;
  std::string erro;
};
constexpr auto describe(std::type_identity<WindowFailedPayload>) {
  using P = WindowFailedPayload;
  return record<P>("WindowFailedPayload", field("rotulo", &P::rotulo), field("erro", &P::erro));
}
inline constexpr Event<WindowFailedPayload> kWindowFailedEvent{"lavrato://janela-nao-criada"};
// The shell's own events, beside the program's (`kEventNames`).
inline constexpr std::array kShellEventNames = {kFileDropEvent.name, kFileDropEventOld.name, kWindowFailedEvent.name};

// What a page that may not call a shell operation is answered.
inline constexpr std::string_view kOperationRefused = "operação não permitida para esta janela";

// Whether the address is one of the shell's own pages.
bool is_shell_page(std::string_view address);

// The permission rule of the rows for the shell's windows only: a window
// labelled "main" or "dlg-" followed by anything, showing a shell page.
bool shell_operation_allowed(std::string_view window_label, std::string_view page_address);

// The window fitting of `ajustar_altura`: each label is fitted once per
// run, at its first request; the set lives as long as the bridge.
inline constexpr int kFitHeightMin = 400;
inline constexpr int kFitHeightMax = 2000;
inline constexpr int kFitMinWidth = 1000;

class WindowFitter {
 public:
  // Null, or the engine's error text when the window's size can't be read.
  Status fit(Engine& engine, const std::string& label, double altura);

 private:
  std::mutex mutex_;
  std::set<std::string> fitted_;
};

// The answers the dialogs take, in order, while the program runs under the
// WebDriver driver (and only then): a JSON value per line, a path text or
// null for the file dialogs, true or false for a question; none left
// answers as a cancel.
class DialogAnswers {
 public:
  // Answers kept in a file, read anew at every dialog: its first answer is
  // taken and the rest written back, so a test lays out the answers of
  // each of its steps while the program runs. At start the whole file
  // must read; a line that is not JSON is an error.
  static Result<DialogAnswers> from_file(const std::filesystem::path& file);
  void push(json::Value v) { answers_.push_back(std::move(v)); }
  // The next answer; null when none is left.
  json::Value next();

 private:
  static constexpr std::size_t kAnswersFileLimit = std::size_t{1} << 20;
  std::optional<std::filesystem::path> file_;
  std::deque<json::Value> answers_;
};

class Bridge {
 public:
  // `answers` present means the automation is on: the dialogs never show
  // and take their answers from it.
  Bridge(Engine& engine, Dispatcher& dispatcher, std::optional<DialogAnswers> answers);

  // A message from a page; `reply` is called once, on the main thread.
  void handle(const PageMessage& message, PageReply reply);

  // Files dropped on a window (a drop, never a drag that only passes):
  // the drop events to that window's page.
  void files_dropped(const std::string& window_label, const std::vector<std::string>& paths);

 private:
  const OperationRow* find_operation(Reached reached, std::string_view name) const;
  void dispatch_command(Request req, PageReply reply);
  Engine& engine_;
  Dispatcher& dispatcher_;
  std::optional<DialogAnswers> answers_;
  WindowFitter fitter_;
  std::vector<OperationRow> operations_;
  std::uint64_t drops_ = 0;
};

// Events from any thread, delivered to every window on the main thread.
class EngineEventSink : public EventSink {
 public:
  explicit EngineEventSink(Engine& engine) : engine_(engine) {}
  void emit(std::string_view name, std::optional<std::string> payload_json) override;

 private:
  Engine& engine_;
};

// The script put into every page before its own (src/page_script.js, packed
// with the pages): the global object "lavrato" with its members (comando,
// ouvir, dialogo, janela, enderecoMidia), alert as a message box that
// returns at once and confirm that always fails. Its channel, delivery
// function and event names are the constants here; `media_prefix` is what
// a media file's encoded name is appended to.
std::string page_script(std::string_view media_prefix);

// The name of the page's script-message channel.
inline constexpr const char* kMessageChannel = "lavrato";
// The function the engine calls to deliver an event: (name, payload JSON
// text).
inline constexpr const char* kDeliverFunction = "__lavratoEntregar";

}  // namespace lav::shell
