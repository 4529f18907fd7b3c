// The shell's operations: the rows a page reaches through the bridge.
#include "shell/operations.hpp"

#include <algorithm>
#include <cmath>

#include "shell/bridge.hpp"

namespace lav::shell {

// A value that is not an array fails before out is cleared, so out keeps what it had. A bad entry
// further on leaves the filters read before it in out, so callers should use out only on success.
// An entry with neither key still adds a filter with its default fields.
Status read_value(const json::Value& v, std::vector<FileFilter>& out) {
  if (!v.is_array()) return fail_text(json::invalid_type(v, "a sequence"));
  out.clear();
  for (const json::Value& f : v.as_array()) {
    if (!f.is_object()) return fail_text(json::invalid_type(f, "a map"));
    FileFilter filter;
    // The lav:: is needed: ordinary lookup stops at the read_value overloads of this namespace,
    // which take filters and message kinds.
    if (const json::Value* nome = f.find("nome")) LAV_TRY_STATUS(lav::read_value(*nome, filter.name));
    if (const json::Value* ext = f.find("extensoes")) LAV_TRY_STATUS(lav::read_value(*ext, filter.extensions));
    out.push_back(std::move(filter));
  }
  return {};
}

// Any text other than the exact words "warning" and "error" becomes Info, so "Error" with a
// capital gives Info and no failure. A value that cannot be read as a string fails and leaves out
// as it was.
Status read_value(const json::Value& v, MessageKind& out) {
  std::string kind;
  LAV_TRY_STATUS(lav::read_value(v, kind));
  out = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Info;
  return {};
}

// Success carries no value and reaches the page as null; a failure carries the status text.
void OperationCall::answer(const Status& st) { reply(st ? ok_envelope("null") : err_envelope(st.error().text)); }

// Takes finished JSON, not plain text: the handlers pass true, false or what path_or_null wrote.
void OperationCall::answer_value(std::string_view value_json) { reply(ok_envelope(value_json)); }

namespace {

// A window size as the engine takes it: whole pixels from 0 to 100000.
int pixels(double d) { return static_cast<int>(std::clamp(d, 0.0, 100000.0)); }

// The writer makes the path a JSON string; an absent path becomes null, so the page can tell
// "nothing chosen" from a path.
std::string path_or_null(const std::optional<std::string>& path) {
  json::Writer w;
  w.string_or_null(path);
  return w.take();
}

// A dialog answer of the test's queue as a file dialog's result.
std::optional<std::string> queued_path(const json::Value& v) {
  // Whatever is not a string, null included, counts as a dialog closed without a path.
  if (v.is_string()) return v.as_string();
  return std::nullopt;
}

// A file dialog's path, answered when the clerk closes it.
std::function<void(std::optional<std::string>)> answer_path(OperationCall& c) {
  // The reply moves into the callback, which may run after the handler has returned. The call can
  // no longer answer for itself after this, and the callback keeps no reference to it.
  return [reply = std::move(c.reply)](std::optional<std::string> p) { reply(ok_envelope(path_or_null(p))); };
}

struct Rotulo {
  std::string rotulo;
};

// Sizes stay doubles until create_window passes them through pixels: 800.9 becomes 800, -5 becomes
// 0 and 250000 becomes 100000.
struct CriarArgs {
  std::string rotulo;
  std::string pagina;
  std::string titulo;
  double largura = 800;
  double altura = 600;
  double largura_min = 0;
  double altura_min = 0;
  bool centralizar = false;
  bool redimensionavel = true;
  std::optional<std::string> pai;
};

// Copies the arguments into the engine's options, then answers the page with the status of the
// checks or of the engine.
void create_window(OperationCall& c, const CriarArgs& a) {
  WindowOptions w;
  w.label = a.rotulo;
  w.page = a.pagina;
  w.title = a.titulo;
  w.width = pixels(a.largura);
  w.height = pixels(a.altura);
  w.min_width = pixels(a.largura_min);
  w.min_height = pixels(a.altura_min);
  w.centered = a.centralizar;
  w.resizable = a.redimensionavel;
  w.parent = a.pai;
  // The order matters: an empty label is refused first, then one already in use, and the engine is
  // asked to create the window only when both checks pass.
  Status st = w.label.empty() ? fail_text("janela sem rótulo")
              : c.engine.has_window(w.label) ? fail_text("já existe uma janela com o rótulo " + w.label)
                                             : c.engine.create_window(w);
  if (!st) {
    // A failure is told twice, first as an event delivered to the calling window and then as the
    // error reply below.
    c.engine.deliver_event_to(c.caller, std::string(kWindowFailedEvent.name),
                              to_json_text(WindowFailedPayload{w.label, st.error().text}));
  }
  c.answer(st);
}

// Shared by dialogo.perguntar and dialogo.mensagem; tipo is read by the MessageKind overload of
// read_value above.
struct MensagemArgs {
  std::string mensagem;
  std::string titulo;
  MessageKind tipo = MessageKind::Info;
};

struct TituloArgs {
  std::string titulo;
};

// Unlike the sizes in CriarArgs, this height does not go through pixels; the fitter gets the
// double as read.
struct AlturaArgs {
  double altura = 0;
};

}  // namespace

// Each row ties a name to how it is reached, who may call it, its handler and the arguments bound
// to the handler's struct. The Operation rows are for ShellWindows, the two Command rows for
// AnyPage. A handler must reply once, either before it returns or through a callback that has
// taken the reply.
std::vector<OperationRow> operation_table() {
  using enum Reached;
  using enum Callers;
  std::vector<OperationRow> t;
  // A window that does not exist is an ordinary answer here, false, and not an error.
  t.push_back(operation<Rotulo>(
      "janela.encontrar", Operation, ShellWindows,
      [](OperationCall& c, const Rotulo& a) { c.answer_value(c.engine.has_window(a.rotulo) ? "true" : "false"); },
      arg_or_default("rotulo", &Rotulo::rotulo)));
  t.push_back(operation<Rotulo>(
      "janela.focar", Operation, ShellWindows,
      [](OperationCall& c, const Rotulo& a) { c.answer(c.engine.focus_window(a.rotulo)); },
      arg_or_default("rotulo", &Rotulo::rotulo)));
  t.push_back(operation<CriarArgs>(
      "janela.criar", Operation, ShellWindows, create_window, arg_or_default("rotulo", &CriarArgs::rotulo),
      arg_or_default("pagina", &CriarArgs::pagina), arg_or_default("titulo", &CriarArgs::titulo),
      arg_or_default("largura", &CriarArgs::largura), arg_or_default("altura", &CriarArgs::altura),
      arg_or_default("largura_min", &CriarArgs::largura_min), arg_or_default("altura_min", &CriarArgs::altura_min),
      arg_or_default("centralizar", &CriarArgs::centralizar),
      arg_or_default("redimensionavel", &CriarArgs::redimensionavel), arg_or_default("pai", &CriarArgs::pai)));
  t.push_back(operation<OpenDialogOptions>(
      "dialogo.abrir", Operation, ShellWindows,
      [](OperationCall& c, const OpenDialogOptions& o) {
        // With a queue of answers set, the dialog is never opened and the reply is sent at once.
        if (c.answers) return c.answer_value(path_or_null(queued_path(c.answers->next())));
        // The reply waits for the engine to run the callback, so the handler returns without
        // having answered.
        c.engine.open_dialog(c.caller, o, answer_path(c));
      },
      arg_or_default("titulo", &OpenDialogOptions::title), arg_or_default("pasta", &OpenDialogOptions::folder),
      arg_or_default("filtros", &OpenDialogOptions::filters)));
  t.push_back(operation<SaveDialogOptions>(
      "dialogo.salvar", Operation, ShellWindows,
      [](OperationCall& c, const SaveDialogOptions& o) {
        // Same split as in dialogo.abrir: the queue answers at once, the engine's dialog later.
        if (c.answers) return c.answer_value(path_or_null(queued_path(c.answers->next())));
        c.engine.save_dialog(c.caller, o, answer_path(c));
      },
      arg_or_default("titulo", &SaveDialogOptions::title),
      arg_or_default("nome_padrao", &SaveDialogOptions::default_name),
      arg_or_default("filtros", &SaveDialogOptions::filters)));
  t.push_back(operation<MensagemArgs>(
      "dialogo.perguntar", Operation, ShellWindows,
      [](OperationCall& c, const MensagemArgs& a) {
        if (c.answers) {
          const json::Value v = c.answers->next();
          // Only a JSON true means yes; null, 1 or the text "true" all give false.
          return c.answer_value(v.is_bool() && v.as_bool() ? "true" : "false");
        }
        // The lambda takes the reply with it, so nothing after this call may answer through c.
        c.engine.ask_dialog(c.caller, a.mensagem, a.titulo, a.tipo,
                            [reply = std::move(c.reply)](bool yes) { reply(ok_envelope(yes ? "true" : "false")); });
      },
      arg_or_default("mensagem", &MensagemArgs::mensagem), arg_or_default("titulo", &MensagemArgs::titulo),
      arg_or_default("tipo", &MensagemArgs::tipo)));
  t.push_back(operation<MensagemArgs>(
      "dialogo.mensagem", Operation, ShellWindows,
      [](OperationCall& c, const MensagemArgs& a) {
        // No callback is passed and the queue of answers is not consulted, so the page gets its
        // null as soon as this call returns.
        c.engine.message_box(c.caller, a.mensagem, a.titulo, a.tipo);
        c.answer({});
      },
      arg_or_default("mensagem", &MensagemArgs::mensagem), arg_or_default("titulo", &MensagemArgs::titulo),
      arg_or_default("tipo", &MensagemArgs::tipo)));
  // A page's confirm asks it and is always refused: the pages ask through
  // dialogo.perguntar.
  t.push_back(operation("dialogo.confirmar", Operation, ShellWindows,
                        [](OperationCall& c) { c.reply(err_envelope(kOperationRefused)); }));
  // The two commands that act on the calling window.
  t.push_back(operation<TituloArgs>(
      "set_titulo", Command, AnyPage,
      [](OperationCall& c, const TituloArgs& a) { c.answer(c.engine.set_title(c.caller, a.titulo)); },
      arg("titulo", &TituloArgs::titulo)));
  // The fitter gets the engine and the caller's label, so a page can only fit its own window.
  t.push_back(operation<AlturaArgs>(
      "ajustar_altura", Command, AnyPage,
      [](OperationCall& c, const AlturaArgs& a) { c.answer(c.fitter.fit(c.engine, c.caller, a.altura)); },
      arg("altura", &AlturaArgs::altura)));
  return t;
}

}  // namespace lav::shell
