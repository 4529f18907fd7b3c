/*
 * Answers WebKit's automation signals for one web context. When a session starts, it is given the
 * program's name and version and a handler for its request for a view, which hands out the view
 * last set with `set_main_view` instead of creating one.
 */
#include "gtk/automation.hpp"

#include <algorithm>
#include <charconv>

namespace lav::shell::gtk {

std::array<guint64, 3> version_numbers(std::string_view version) {
  std::array<guint64, 3> out{};
  const char* p = version.data();
  const char* end = p + version.size();
  for (guint64& part : out) {
    const char* dot = std::find(p, end, '.');
    guint64 n = 0;
    auto [stop, ec] = std::from_chars(p, dot, n);
    // The number must fill its whole part: "1.2rc.3" gives 1, 0, 3.
    if (ec == std::errc() && stop == dot) part = n;
    // Past the last dot `p` stays at the end, so the remaining parts are empty and keep their 0.
    p = dot == end ? end : dot + 1;
  }
  return out;
}

Automation::Automation(WebKitWebContext* context, const AppContext& app)
    : context_(context), name_(app.product_name), version_(version_numbers(app.version)) {
  g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

// The context outlives this object and would otherwise call back with a dangling pointer.
Automation::~Automation() { g_signal_handlers_disconnect_by_data(context_, this); }

void Automation::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Automation*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->name_.c_str());
  webkit_application_info_set_version(info, self->version_[0], self->version_[1], self->version_[2]);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* Automation::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->main_view_;
}

}  // namespace lav::shell::gtk
