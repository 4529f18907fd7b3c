#pragma once
// The web-view engine the window stands on, as one interface: windows by
// label showing stored pages, scripts delivered into them, the native
// dialogs, and the main loop. Each platform has its backend beside the
// others (the GTK and WebKitGTK one in src/gtk/); the pages, the bridge and
// the app module only see this interface. Every member is called on the
// main thread but `post`, which any thread may call.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace lav::shell {

// A window to create; sizes in logical pixels.
struct WindowOptions {
  std::string label;
  std::string page;  // a stored page's name, such as "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool resizable = true;
  std::optional<std::string> parent;  // the label of the parent window
};

struct Size {
  int width = 0;
  int height = 0;
};

// One filter of a file dialog: its name and its extensions without the dot.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::string title;
  bool folder = false;
  std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_name;
  std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

// What a page sends the shell: the calling window, the address of the page
// it shows, and the message text.
struct PageMessage {
  std::string window_label;
  std::string page_address;
  std::string text;
};

using PageReply = std::function<void(std::string envelope_json)>;
using PageMessageHandler = std::function<void(const PageMessage&, PageReply)>;
using FileDropHandler = std::function<void(const std::string& window_label, std::vector<std::string> paths)>;

class Engine {
 public:
  virtual ~Engine() = default;

  // Runs `fn` later on the main loop; any thread may call it. A function
  // that never runs, because the loop has ended, is destroyed on the main
  // thread when the engine goes.
  virtual void post(std::function<void()> fn) = 0;

  // Handlers, installed before the first window.
  virtual void set_page_message_handler(PageMessageHandler handler) = 0;
  virtual void set_file_drop_handler(FileDropHandler handler) = 0;

  // Windows. A label names at most one window.
  virtual bool has_window(const std::string& label) = 0;
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status set_min_size(const std::string& label, Size logical) = 0;
  virtual Status set_size(const std::string& label, Size logical) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Result<Size> inner_size_physical(const std::string& label) = 0;
  // Switches off the browser's own keys (reload, find, zoom, back…) in
  // that window's web view; false when the web view cannot be reached.
  virtual bool disable_browser_accelerator_keys(const std::string& label) = 0;

  // Delivers an event to the pages of every window.
  virtual void deliver_event(const std::string& name, const std::string& payload_json) = 0;
  // Delivers an event to the page of one window.
  virtual void deliver_event_to(const std::string& label, const std::string& name,
                                const std::string& payload_json) = 0;

  // Native dialogs, each answering later on the main thread; `parent` is
  // the calling window's label.
  virtual void open_dialog(const std::string& parent, const OpenDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;
  virtual void save_dialog(const std::string& parent, const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) = 0;
  virtual void ask_dialog(const std::string& parent, const std::string& message, const std::string& title,
                          MessageKind kind, std::function<void(bool)> done) = 0;
  // Shows a message box and returns at once, without waiting for it.
  virtual void message_box(const std::string& parent, const std::string& message, const std::string& title,
                           MessageKind kind) = 0;

  // Runs the main loop until the main window closes or `quit`; the exit
  // code.
  virtual int run() = 0;
  virtual void quit() = 0;
};

}  // namespace lav::shell
