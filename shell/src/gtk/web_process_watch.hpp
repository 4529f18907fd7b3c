#pragma once
// The end of a view's web process. Its reason goes to the log; unless the
// program ended it, the page the view showed is loaded again and rebuilds
// itself from the program's state. A second end soon after the first shows
// a plain page that says so instead of starting over and over.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace lav::shell::gtk {

class WebProcessWatch {
 public:
  // Connects to `view`, which outlives the watch; `ended` is told before
  // the page is loaded again.
  WebProcessWatch(WebKitWebView* view, std::string label, std::function<void()> ended);
  ~WebProcessWatch();
  WebProcessWatch(const WebProcessWatch&) = delete;
  WebProcessWatch& operator=(const WebProcessWatch&) = delete;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data);

  WebKitWebView* view_;
  std::string label_;
  std::function<void()> ended_;
  // The last of the shell's pages the view showed, and when its web
  // process last ended without being asked to.
  std::string page_;
  gint64 last_crash_us_ = 0;
};

}  // namespace lav::shell::gtk
