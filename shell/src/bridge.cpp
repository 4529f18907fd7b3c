// The shell's side of the page bridge, and the script pages find it by.
#include "shell/bridge.hpp"

#include <algorithm>
#include <cmath>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "shell/stored_pages.hpp"

namespace lav::shell {

namespace {

// A null from `find_string` becomes empty text, so a command message without a text `nome` is
// looked up under the empty name.
std::string text_or_empty(const json::Value& msg, std::string_view key) {
  const std::string* s = msg.find_string(key);
  return s ? *s : std::string();
}

// The one placeholder of the page script filled in.
void fill_in(std::string& script, std::string_view placeholder, std::string_view text) {
  // The check fails both for a placeholder that is absent and for one that occurs twice, since
  // `replace` fills a single place and a second one would stay in the script as it is.
  const std::size_t at = script.find(placeholder);
  LAV_CHECK(at != std::string::npos && script.find(placeholder, at + 1) == std::string::npos,
            "the page script holds each of its placeholders once");
  script.replace(at, placeholder.size(), text);
}

}  // namespace

bool is_shell_page(std::string_view address) {
  return address.size() > kPageOrigin.size() && address.starts_with(kPageOrigin) &&
         address[kPageOrigin.size()] == '/';
}

// Both conditions must hold: a window with a shell label loses the shell operations once it shows
// a page of another origin.
bool shell_operation_allowed(std::string_view window_label, std::string_view page_address) {
  const bool label_ok = window_label == "main" || window_label.starts_with("dlg-");
  return label_ok && is_shell_page(page_address);
}

// Sets the window's height to the clamped `altura` and keeps its present width. A failure to read
// the scale or the inner size is returned; the results of the two size changes are dropped.
Status WindowFitter::fit(Engine& engine, const std::string& label, double altura) {
  // NaN is handled apart because `std::clamp` would pass it through and `lround` has no defined
  // result for it; an infinity is clamped to a limit.
  double clamped = std::isnan(altura) ? kFitHeightMin : std::clamp(altura, double(kFitHeightMin), double(kFitHeightMax));
  const int h = static_cast<int>(std::lround(clamped));
  {
    // A label is fitted once: later calls for it succeed without touching the window. The lock
    // covers only the set, not the calls into the engine.
    std::lock_guard<std::mutex> l(mutex_);
    if (!fitted_.insert(label).second) return {};
  }
  (void)engine.set_min_size(label, {kFitMinWidth, h});
  LAV_TRY(scale, engine.scale_factor(label));
  LAV_TRY(inner, engine.inner_size_physical(label));
  // The inner size is in physical pixels and `set_size` is given logical ones: 1000 physical at
  // scale 2 becomes 500. A scale of zero or less counts as 1.
  const int width = static_cast<int>(std::lround(inner.width / (scale > 0 ? scale : 1.0)));
  (void)engine.set_size(label, {width, h});
  return {};
}

namespace {

// Every non-blank line of the answers' text must be one JSON value.
Status check_answers(std::string_view text) {
  std::size_t start = 0;
  // With `<=`, the empty piece after a final newline is visited too, and passes as blank. Empty
  // text therefore passes as well.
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

// The whole file is checked here, so a malformed line fails at the start, but only the path is
// kept: `next` reads the text again.
Result<DialogAnswers> DialogAnswers::from_file(const std::filesystem::path& file) {
  LAV_TRY(text, read_file(file, kAnswersFileLimit));
  LAV_TRY_STATUS(check_answers(text));
  DialogAnswers answers;
  answers.file_ = file;
  return answers;
}

// Takes one answer, from the file if there is one and otherwise from the queue in memory. A JSON
// null stands for no answer: nothing left, an unreadable file or a line that does not parse.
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
      // `start` now points past the newline. For a last line without one it is size + 1 ("true"
      // gives 5 for a size of 4), where `substr` would throw; hence the comparison before the rest
      // is written back.
      start = end + 1;
      if (is_blank(line)) continue;
      // The line is used up even when it does not parse, so the next dialog goes on with the
      // following one.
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

// `value_json` goes in verbatim and must already be JSON: `true` gives {"ok":true}.
std::string ok_envelope(std::string_view value_json) {
  std::string out = "{\"ok\":";
  out += value_json;
  return out + "}";
}

// Takes plain text, unlike `ok_envelope`; the escaping also supplies the quotes, so x gives
// {"err":"x"}.
std::string err_envelope(std::string_view text) {
  std::string out = "{\"err\":";
  json::append_escaped(out, text);
  return out + "}";
}

Bridge::Bridge(Engine& engine, Dispatcher& dispatcher, std::optional<DialogAnswers> answers)
    : engine_(engine), dispatcher_(dispatcher), answers_(std::move(answers)), operations_(operation_table()) {
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    const OperationRow& row = operations_[i];
    for (std::size_t j = 0; j < i; ++j)
      LAV_CHECK(operations_[j].name != row.name, "two shell operations under one name");
    // Only rows reached as commands share a namespace with the dispatcher's table. `handle` looks
    // at the rows first, so a command of the same name could not be reached.
    if (row.reached != Reached::Command) continue;
    for (const CommandSpec& c : dispatcher_.table())
      LAV_CHECK(c.name != row.name, "a shell operation under the name of a command");
  }
}

// The way of reaching is part of the key: a row reached as a command is not found by its name in
// `op`, nor the other way round.
const OperationRow* Bridge::find_operation(Reached reached, std::string_view name) const {
  for (const OperationRow& row : operations_)
    if (row.reached == reached && row.name == name) return &row;
  return nullptr;
}

// Routes one page message. With `op` "comando", `nome` picks a shell operation or else a
// dispatcher command; another `op` names a shell operation itself, and the whole message becomes
// its arguments.
void Bridge::handle(const PageMessage& m, PageReply reply) {
  auto parsed = json::parse(m.text);
  if (!parsed || !parsed->is_object() || !parsed->find_string("op")) return reply(err_envelope("mensagem inválida"));
  // A copy, because the message it comes from is moved into the arguments below.
  const std::string op = *parsed->find_string("op");
  Request req;
  const OperationRow* row = nullptr;
  if (op == "comando") {
    req.name = text_or_empty(*parsed, "nome");
    if (const json::Value* a = parsed->find("args"); a && a->is_object())
      req.args = *a;
    else
      req.args = json::Value(json::Object{});
    row = find_operation(Reached::Command, req.name);
    if (!row) return dispatch_command(std::move(req), std::move(reply));
  } else {
    row = find_operation(Reached::Operation, op);
    req.name = op;
    req.args = std::move(*parsed);
  }
  // An operation of no row, and one the caller may not ask, are refused alike.
  if (!row || (row->callers == Callers::ShellWindows && !shell_operation_allowed(m.window_label, m.page_address)))
    return reply(err_envelope(kOperationRefused));
  // The answers pointer is null when the bridge was built without scripted answers.
  OperationCall call{engine_, answers_ ? &*answers_ : nullptr, fitter_, m.window_label, std::move(reply)};
  row->run(call, req);
}

// The name is copied before the request is moved away, for the not-found text. The reply is shared
// because either the dispatcher's callback or the not-found branch may have to send it.
void Bridge::dispatch_command(Request req, PageReply reply) {
  const std::string name = req.name;
  auto shared = std::make_shared<PageReply>(std::move(reply));
  const bool found = dispatcher_.dispatch(std::move(req), [shared](Reply r) {
    (*shared)(r.ok ? ok_envelope(r.body) : err_envelope(r.body));
  });
  if (!found) (*shared)(err_envelope(command_not_found(name)));
}

void Bridge::files_dropped(const std::string& window_label, const std::vector<std::string>& paths) {
  // The counter goes up once per drop, outside the loop, so the events under both names carry the
  // same number.
  const std::string payload = to_json_text(DropPayload{paths, ++drops_});
  for (const Event<DropPayload>& event : {kFileDropEvent, kFileDropEventOld})
    engine_.deliver_event_to(window_label, std::string(event.name), payload);
}

void EngineEventSink::emit(std::string_view name, std::optional<std::string> payload_json) {
  // The name and payload are copied into the task, as it may run after the caller's text is gone;
  // the engine is held by reference and must still stand then. An absent payload is delivered as
  // JSON null.
  engine_.post([&engine = engine_, name = std::string(name), payload = payload_json.value_or("null")] {
    engine.deliver_event(name, payload);
  });
}

std::string page_script(std::string_view media_prefix) {
  std::optional<std::string> script = brotli_decode(frontend_assets().page_script);
  LAV_CHECK(script.has_value(), "the page script is not a whole Brotli stream");
  fill_in(*script, "__LAVRATO_CANAL__", kMessageChannel);
  fill_in(*script, "__LAVRATO_ENTREGAR__", kDeliverFunction);
  fill_in(*script, "__LAVRATO_JANELA_NAO_CRIADA__", kWindowFailedEvent.name);
  // The prefix goes in as a quoted JSON string, while the three texts before it are inserted bare.
  std::string prefix;
  json::append_escaped(prefix, media_prefix);
  fill_in(*script, "__LAVRATO_PREFIXO_MIDIA__", prefix);  // last: the address is no placeholder
  return std::move(*script);
}

}  // namespace lav::shell
