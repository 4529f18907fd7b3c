#pragma once
// One window of the program: a GtkWindow holding one web view, which shows
// a stored page under the view policy, carries the bridge's script in its
// page and answers the page's messages through the script-message reply.
// The window goes when its page closes it, when the user closes it, or
// with the engine.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "gtk/drop_target.hpp"
#include "gtk/owned.hpp"
#include "gtk/web_process_watch.hpp"
#include "shell/engine.hpp"
#include "shell/stored_pages.hpp"

namespace lav::shell::gtk {

// What a window tells the engine that made it, on the main thread.
class WindowHost {
 public:
  virtual void page_message(const PageMessage& message, PageReply reply) = 0;
  virtual void files_dropped(const std::string& label, std::vector<std::string> paths) = 0;
  // The window is being destroyed; the host may end the Window here.
  virtual void window_closed(const std::string& label) = 0;

 protected:
  ~WindowHost() = default;
};

// What every view is made with.
struct ViewSetup {
  WebKitWebContext* context = nullptr;
  std::string page_script;  // put into the page before its own scripts
  bool automation = false;  // driven by WebDriver: the developer tools on
};

class Window {
 public:
  // Builds the view and its window, loads the page and shows it.
  Window(WindowHost& host, const ViewSetup& setup, const WindowOptions& options, GtkWindow* parent);
  // Our handlers off, and the window destroyed unless it already was.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  // Calls the page's delivery function with the event.
  void deliver(const std::string& name, const std::string& payload_json);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);

  WindowHost& host_;
  std::string label_;
  ObjectRef<WebKitUserContentManager> content_;
  ObjectRef<WebKitWebView> view_;
  ObjectRef<GtkWidget> window_;
  bool destroyed_ = false;
  DropTarget drops_;
  WebProcessWatch web_process_;
};

// Every window carries the program's icon: the stored icon.png at the
// large-icon size of the desktop (32 × 32 when it reports none). Without
// it the windows go without and the failure is logged.
void set_program_icon(const AssetTables& tables, const std::string& media_origin);

}  // namespace lav::shell::gtk
