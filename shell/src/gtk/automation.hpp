#pragma once
// The WebDriver driver's sessions: each one names the program as its
// application, with the product name and version of the application's
// context, and its browsing context is the main window's view.
#include <webkit2/webkit2.h>

#include <array>
#include <string>
#include <string_view>

#include "shell/application.hpp"

namespace lav::shell::gtk {

class Automation {
 public:
  // Listens for sessions on `context`, which outlives the automation.
  Automation(WebKitWebContext* context, const AppContext& app);
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // The view a session drives; null while there is none.
  void set_main_view(WebKitWebView* view) { main_view_ = view; }
  WebKitWebView* main_view() const { return main_view_; }

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);

  WebKitWebContext* context_;
  std::string name_;
  std::array<guint64, 3> version_;
  WebKitWebView* main_view_ = nullptr;
};

// The major, minor and micro numbers of a version text such as "1.0.0";
// a part that is missing or not a number counts as 0.
std::array<guint64, 3> version_numbers(std::string_view version);

}  // namespace lav::shell::gtk
