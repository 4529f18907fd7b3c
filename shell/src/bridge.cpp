// The shell's side of the page bridge, and the script pages find it by.
#include "shell/bridge.hpp"

#include <algorithm>
#include <cmath>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace lav::shell {

namespace {

std::string text_or_empty(const json::Value& msg, std::string_view key) {
  const std::string* s = msg.find_string(key);
  return s ? *s : std::string();
}

int int_or(const json::Value& msg, std::string_view key, int fallback) {
  const json::Value* v = msg.find(key);
  if (!v || !v->is_number()) return fallback;
  double d = v->number_as_f64();
  if (!std::isfinite(d)) return fallback;
  return static_cast<int>(std::clamp(d, 0.0, 100000.0));
}

bool bool_or(const json::Value& msg, std::string_view key, bool fallback) {
  const json::Value* v = msg.find(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

std::vector<FileFilter> filters_of(const json::Value& msg) {
  std::vector<FileFilter> out;
  const json::Value* list = msg.find("filtros");
  if (!list || !list->is_array()) return out;
  for (const json::Value& f : list->as_array()) {
    if (!f.is_object()) continue;
    FileFilter filter{text_or_empty(f, "nome"), {}};
    if (const json::Value* ext = f.find("extensoes"); ext && ext->is_array())
      for (const json::Value& e : ext->as_array())
        if (e.is_string()) filter.extensions.push_back(e.as_string());
    out.push_back(std::move(filter));
  }
  return out;
}

MessageKind kind_of(const json::Value& msg) {
  const std::string kind = text_or_empty(msg, "tipo");
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

std::string path_or_null(const std::optional<std::string>& path) {
  json::Writer w;
  w.string_or_null(path);
  return w.take();
}

// A dialog answer of the test's queue as a file dialog's result.
std::optional<std::string> queued_path(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  return std::nullopt;
}

}  // namespace

bool is_shell_page(std::string_view address) {
  return address.size() > kPageOrigin.size() && address.starts_with(kPageOrigin) &&
         address[kPageOrigin.size()] == '/';
}

bool shell_operation_allowed(std::string_view window_label, std::string_view page_address) {
  const bool label_ok = window_label == "main" || window_label.starts_with("dlg-");
  return label_ok && is_shell_page(page_address);
}

Status WindowFitter::fit(Engine& engine, const std::string& label, double altura) {
  double clamped = std::isnan(altura) ? kFitHeightMin : std::clamp(altura, double(kFitHeightMin), double(kFitHeightMax));
  const int h = static_cast<int>(std::lround(clamped));
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!fitted_.insert(label).second) return {};
  }
  (void)engine.set_min_size(label, {kFitMinWidth, h});
  LAV_TRY(scale, engine.scale_factor(label));
  LAV_TRY(inner, engine.inner_size_physical(label));
  const int width = static_cast<int>(std::lround(inner.width / (scale > 0 ? scale : 1.0)));
  (void)engine.set_size(label, {width, h});
  return {};
}

namespace {

// Every non-blank line of the answers' text must be one JSON value.
Status check_answers(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!is_blank(line) && !json::parse(line)) return fail_text("resposta de diálogo inválida: " + std::string(line));
    start = end + 1;
  }
  return {};
}

}  // namespace

Result<DialogAnswers> DialogAnswers::from_file(const std::filesystem::path& file) {
  LAV_TRY(text, read_file(file, kAnswersFileLimit));
  LAV_TRY_STATUS(check_answers(text));
  DialogAnswers answers;
  answers.file_ = file;
  return answers;
}

json::Value DialogAnswers::next() {
  if (file_) {
    // Read anew at every dialog, so that a test lays out the answers of
    // each step while the program runs: the first one is taken and the
    // lines after it are written back.
    auto text = read_file(*file_, kAnswersFileLimit);
    if (!text) return json::Value();
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      const std::string_view line(text->data() + start, end - start);
      start = end + 1;
      if (is_blank(line)) continue;
      auto v = json::parse(line);
      (void)write_file_atomic(*file_, start < text->size() ? text->substr(start) : std::string());
      return v ? std::move(*v) : json::Value();
    }
    return json::Value();
  }
  if (answers_.empty()) return json::Value();
  json::Value v = std::move(answers_.front());
  answers_.pop_front();
  return v;
}

std::string ok_envelope(std::string_view value_json) {
  std::string out = "{\"ok\":";
  out += value_json;
  return out + "}";
}

std::string err_envelope(std::string_view text) {
  std::string out = "{\"err\":";
  json::append_escaped(out, text);
  return out + "}";
}

Bridge::Bridge(Engine& engine, Dispatcher& dispatcher, std::optional<DialogAnswers> answers)
    : engine_(engine), dispatcher_(dispatcher), answers_(std::move(answers)) {}

void Bridge::handle(const PageMessage& m, PageReply reply) {
  auto parsed = json::parse(m.text);
  if (!parsed || !parsed->is_object() || !parsed->find_string("op")) return reply(err_envelope("mensagem inválida"));
  const std::string op = *parsed->find_string("op");
  if (op == "comando") return handle_command(m, *parsed, std::move(reply));
  if (!shell_operation_allowed(m.window_label, m.page_address)) return reply(err_envelope(kOperationRefused));
  handle_shell_operation(m, op, *parsed, std::move(reply));
}

void Bridge::handle_command(const PageMessage& m, const json::Value& msg, PageReply reply) {
  Request req;
  req.name = text_or_empty(msg, "nome");
  if (const json::Value* a = msg.find("args"); a && a->is_object())
    req.args = *a;
  else
    req.args = json::Value(json::Object{});
  // The two commands that act on the calling window.
  if (req.name == "set_titulo") {
    auto titulo = read_argument<std::string>(req.name, "titulo", req);
    if (!titulo) return reply(err_envelope(titulo.error().text));
    Status st = engine_.set_title(m.window_label, *titulo);
    return reply(st ? ok_envelope("null") : err_envelope(st.error().text));
  }
  if (req.name == "ajustar_altura") {
    auto altura = read_argument<double>(req.name, "altura", req);
    if (!altura) return reply(err_envelope(altura.error().text));
    Status st = fitter_.fit(engine_, m.window_label, *altura);
    return reply(st ? ok_envelope("null") : err_envelope(st.error().text));
  }
  const std::string name = req.name;
  auto shared = std::make_shared<PageReply>(std::move(reply));
  const bool found = dispatcher_.dispatch(std::move(req), [shared](Reply r) {
    (*shared)(r.ok ? ok_envelope(r.body) : err_envelope(r.body));
  });
  if (!found) (*shared)(err_envelope(command_not_found(name)));
}

void Bridge::handle_shell_operation(const PageMessage& m, const std::string& op, const json::Value& msg,
                                    PageReply reply) {
  const std::string& caller = m.window_label;
  if (op == "janela.encontrar") {
    return reply(ok_envelope(engine_.has_window(text_or_empty(msg, "rotulo")) ? "true" : "false"));
  }
  if (op == "janela.focar") {
    Status st = engine_.focus_window(text_or_empty(msg, "rotulo"));
    return reply(st ? ok_envelope("null") : err_envelope(st.error().text));
  }
  if (op == "janela.criar") {
    WindowOptions w;
    w.label = text_or_empty(msg, "rotulo");
    w.page = text_or_empty(msg, "pagina");
    w.title = text_or_empty(msg, "titulo");
    w.width = int_or(msg, "largura", 800);
    w.height = int_or(msg, "altura", 600);
    w.min_width = int_or(msg, "largura_min", 0);
    w.min_height = int_or(msg, "altura_min", 0);
    w.centered = bool_or(msg, "centralizar", false);
    w.resizable = bool_or(msg, "redimensionavel", true);
    if (const std::string* p = msg.find_string("pai")) w.parent = *p;
    Status st = w.label.empty() ? fail_text("janela sem rótulo")
                : engine_.has_window(w.label) ? fail_text("já existe uma janela com o rótulo " + w.label)
                                              : engine_.create_window(w);
    if (st) return reply(ok_envelope("null"));
    json::Writer payload;
    payload.begin_object().key("rotulo").string(w.label).key("erro").string(st.error().text).end_object();
    engine_.deliver_event_to(caller, std::string(kWindowFailedEvent), payload.take());
    return reply(err_envelope(st.error().text));
  }
  if (op == "dialogo.abrir") {
    if (answers_) return reply(ok_envelope(path_or_null(queued_path(answers_->next()))));
    OpenDialogOptions o{text_or_empty(msg, "titulo"), bool_or(msg, "pasta", false), filters_of(msg)};
    auto shared = std::make_shared<PageReply>(std::move(reply));
    return engine_.open_dialog(caller, o, [shared](std::optional<std::string> p) { (*shared)(ok_envelope(path_or_null(p))); });
  }
  if (op == "dialogo.salvar") {
    if (answers_) return reply(ok_envelope(path_or_null(queued_path(answers_->next()))));
    SaveDialogOptions o{text_or_empty(msg, "titulo"), text_or_empty(msg, "nome_padrao"), filters_of(msg)};
    auto shared = std::make_shared<PageReply>(std::move(reply));
    return engine_.save_dialog(caller, o, [shared](std::optional<std::string> p) { (*shared)(ok_envelope(path_or_null(p))); });
  }
  if (op == "dialogo.perguntar") {
    if (answers_) {
      json::Value v = answers_->next();
      return reply(ok_envelope(v.is_bool() && v.as_bool() ? "true" : "false"));
    }
    auto shared = std::make_shared<PageReply>(std::move(reply));
    return engine_.ask_dialog(caller, text_or_empty(msg, "mensagem"), text_or_empty(msg, "titulo"), kind_of(msg),
                              [shared](bool yes) { (*shared)(ok_envelope(yes ? "true" : "false")); });
  }
  if (op == "dialogo.mensagem") {
    engine_.message_box(caller, text_or_empty(msg, "mensagem"), text_or_empty(msg, "titulo"), kind_of(msg));
    return reply(ok_envelope("null"));
  }
  // The confirm of a page, and anything else: not an operation of the shell.
  reply(err_envelope(kOperationRefused));
}

void Bridge::files_dropped(const std::string& window_label, const std::vector<std::string>& paths) {
  json::Writer w;
  w.begin_object().key("paths").begin_array();
  for (const std::string& p : paths) w.string(p);
  w.end_array().key("id").u64(++drops_).end_object();
  const std::string payload = w.take();
  engine_.deliver_event_to(window_label, std::string(kFileDropEvent), payload);
  engine_.deliver_event_to(window_label, std::string(kFileDropEventOld), payload);
}

void EngineEventSink::emit(std::string_view name, std::optional<std::string> payload_json) {
  engine_.post([&engine = engine_, name = std::string(name), payload = payload_json.value_or("null")] {
    engine.deliver_event(name, payload);
  });
}

std::string page_script(std::string_view media_prefix) {
  std::string prefix;
  json::append_escaped(prefix, media_prefix);
  std::string script = R"JS((() => {
  'use strict';
  const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lavrato;
  if (!canal || window.lavrato) return;
  const enviar = (mensagem) => canal.postMessage(JSON.stringify(mensagem)).then((texto) => {
    const resposta = JSON.parse(texto);
    if (Object.prototype.hasOwnProperty.call(resposta, 'err')) throw resposta.err;
    return resposta.ok;
  });
  const ouvintes = new Map();
  const ouvir = (evento, funcao) => {
    if (!ouvintes.has(evento)) ouvintes.set(evento, new Set());
    ouvintes.get(evento).add(funcao);
    return () => { const s = ouvintes.get(evento); if (s) s.delete(funcao); };
  };
  const ouvirUmaVez = (evento, funcao) => {
    const parar = ouvir(evento, (e) => { parar(); funcao(e); });
    return parar;
  };
  Object.defineProperty(window, '__lavratoEntregar', {
    value: (evento, carga) => {
      const s = ouvintes.get(evento);
      if (!s) return;
      let payload = null;
      try { payload = JSON.parse(carga); } catch (e) { return; }
      for (const f of Array.from(s)) {
        try { f({ event: evento, payload }); } catch (e) { console.error(e); }
      }
    },
    writable: false, enumerable: false, configurable: false,
  });
  const prefixoMidia = )JS";
  script += prefix;
  script += R"JS(;
  const api = {
    comando: (nome, args) => enviar({ op: 'comando', nome: String(nome), args: args || {} }),
    ouvir,
    dialogo: Object.freeze({
      abrir: (o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.abrir' })),
      salvar: (o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.salvar' })),
      perguntar: (mensagem, o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.perguntar', mensagem: String(mensagem) })),
      mensagem: (mensagem, o) => enviar(Object.assign({}, o || {}, { op: 'dialogo.mensagem', mensagem: String(mensagem) })),
    }),
    janela: Object.freeze({
      encontrar: (rotulo) => enviar({ op: 'janela.encontrar', rotulo: String(rotulo) }),
      criar: (rotulo, o) => enviar(Object.assign({}, o || {}, { op: 'janela.criar', rotulo: String(rotulo) })),
      focar: (rotulo) => enviar({ op: 'janela.focar', rotulo: String(rotulo) }),
      aoFalharCriacao: (funcao) => ouvirUmaVez('lavrato://janela-nao-criada', funcao),
    }),
    enderecoMidia: (nome) => prefixoMidia + encodeURIComponent(String(nome)),
  };
  Object.defineProperty(window, 'lavrato', { value: Object.freeze(api), writable: false, configurable: false });
  window.alert = (texto) => {
    enviar({ op: 'dialogo.mensagem', mensagem: String(texto), titulo: document.title }).catch(() => {});
  };
  window.confirm = () => {
    enviar({ op: 'dialogo.confirmar' }).catch(() => {});
    return false;
  };
})();
)JS";
  return script;
}

}  // namespace lav::shell
