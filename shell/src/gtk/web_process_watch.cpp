/*
 * Two signal handlers on one view work together through page_ and last_crash_us_: each committed
 * load notes the page to return to, and the end of the web process either loads it again or shows
 * the built-in notice, depending on the time since the last end.
 */
#include "gtk/web_process_watch.hpp"

#include <utility>

#include "gtk/web_context.hpp"
#include "shell/bridge.hpp"

namespace lav::shell::gtk {

namespace {

// A web process that ends again this soon after the last time is not
// restarted once more: the window says so instead.
constexpr gint64 kCrashSpanUs = 30 * G_USEC_PER_SEC;

// What the window shows when its page keeps ending: plain text, no script,
// and a link back to the first page.
constexpr const char* kPageEndedHtml =
    "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Lavrato</title></head>"
    "<body style=\"font-family: sans-serif; background: #14161a; color: #e6e9ee; margin: 48px;\">"
    "<h1 style=\"font-size: 22px;\">A página do Lavrato parou de novo</h1>"
    "<p>O processo que mostra a página terminou duas vezes em pouco tempo, e a página não foi aberta de novo "
    "para não repetir a falha.</p>"
    "<p>O trabalho continua guardado no programa: a conversa carregada, as degravações e a degravação em "
    "andamento. Para voltar, use o link abaixo; se a falha se repetir, salve o projeto assim que puder e "
    "reinicie o Lavrato.</p>"
    "<p><a style=\"color: #4c8dff;\" href=\"lavrato://app/index.html\">Voltar ao Lavrato</a></p>"
    "</body></html>";

// Its address, under the shell's origin; never taken as the view's page.
constexpr const char* kPageEndedName = "pagina-encerrada";

// The switch has no default, so a reason it does not list falls to the text after it.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "falhou";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "passou do limite de memória";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "encerrado pelo programa";
  }
  return "motivo desconhecido";
}

}  // namespace

WebProcessWatch::WebProcessWatch(WebKitWebView* view, std::string label, std::function<void()> ended)
    : view_(view), label_(std::move(label)), ended_(std::move(ended)) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

// The view lives on after the watch, and its signals would otherwise arrive with a dangling
// pointer.
WebProcessWatch::~WebProcessWatch() { g_signal_handlers_disconnect_by_data(view_, this); }

void WebProcessWatch::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  // The notice has an address under the shell's origin too, so it is excluded by name; otherwise
  // it would replace the page to return to.
  if (uri && is_shell_page(uri) && uri != page_address(kPageEndedName)) static_cast<WebProcessWatch*>(data)->page_ = uri;
}

void WebProcessWatch::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
  auto* self = static_cast<WebProcessWatch*>(data);
  g_warning("o processo da página da janela %s terminou: %s", self->label_.c_str(), termination_reason(reason));
  // Returns before the time is noted, so an end the program asked for does not count toward the
  // span.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  // Zero means no end so far. Ends at 100 s and 120 s make the second one "again"; at 100 s and
  // 140 s both reload. The time moves with each end, so one at 145 s after that at 120 s counts as
  // well.
  const bool again = self->last_crash_us_ != 0 && now - self->last_crash_us_ < kCrashSpanUs;
  self->last_crash_us_ = now;
  if (self->ended_) self->ended_();
  if (again) {
    webkit_web_view_load_html(view, kPageEndedHtml, page_address(kPageEndedName).c_str());
    return;
  }
  // page_ is still empty when the process ended before a shell page was committed.
  webkit_web_view_load_uri(view, (self->page_.empty() ? page_address("index.html") : self->page_).c_str());
}

}  // namespace lav::shell::gtk
