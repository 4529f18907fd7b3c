// The engine over GTK 3 and WebKitGTK 4.1: one window with one web view per
// label (window.hpp), every view in the one web context (web_context.hpp),
// the native dialogs (dialogs.hpp), the driver's sessions under automation
// (automation.hpp) and the functions posted to the main loop
// (main_loop_posts.hpp).
#include "gtk/gtk_engine.hpp"

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>

#include "gtk/automation.hpp"
#include "gtk/dialogs.hpp"
#include "gtk/main_loop_posts.hpp"
#include "gtk/web_context.hpp"
#include "gtk/window.hpp"
#include "shell/bridge.hpp"

namespace lav::shell::gtk {

namespace {

// Keeps the open windows by label and serves them as their WindowHost, so a window's page
// messages, dropped files and closing come back here. Only post() may be called from another
// thread: the other methods touch GTK or members without a lock, so they belong on the main
// thread. A window enters the map in create_window and leaves it in window_closed, or when the
// engine goes.
class GtkEngine final : public Engine, private WindowHost {
 public:
  // The web context takes posts_ by reference and the views take the context's pointer, so each
  // must be built before the next. The icon is set while no window exists yet and becomes the
  // default for those to come.
  explicit GtkEngine(const EngineSetup& setup)
      : web_context_(setup, posts_), views_{web_context_.get(), setup.page_script, setup.automation} {
    if (setup.automation) automation_.emplace(web_context_.get(), setup.context);
    set_program_icon(*setup.context.tables, setup.media_origin);
  }

  // What was posted and never ran goes first, while the views and the
  // context it may hold requests of stand; then the windows, then the
  // context.
  ~GtkEngine() override {
    posts_.drop_waiting();
    // Each window disconnects its own signals before it destroys its widget, so window_closed is
    // not called back while the map is being cleared.
    windows_.clear();
  }

  void post(std::function<void()> fn) override { posts_.post(std::move(fn)); }

  void set_page_message_handler(PageMessageHandler handler) override { on_message_ = std::move(handler); }
  void set_file_drop_handler(FileDropHandler handler) override { on_drop_ = std::move(handler); }

  bool has_window(const std::string& label) override { return windows_.count(label) != 0; }

  // A label names one window at a time: a second "main" fails until the first has closed. The
  // window joins the map only after its constructor has returned, so find() does not know it until
  // then.
  Status create_window(const WindowOptions& o) override {
    if (has_window(o.label)) return fail_text("já existe uma janela com o rótulo " + o.label);
    GtkWindow* parent = o.parent ? parent_window(*o.parent) : nullptr;
    WindowHost& host = *this;
    auto w = std::make_unique<Window>(host, views_, o, parent);
    if (automation_ && o.label == "main") automation_->set_main_view(w->view());
    windows_.emplace(o.label, std::move(w));
    return {};
  }

  Status focus_window(const std::string& label) override {
    LAV_TRY(w, find(label));
    gtk_window_present(w->window());
    return {};
  }

  Status set_title(const std::string& label, const std::string& title) override {
    LAV_TRY(w, find(label));
    gtk_window_set_title(w->window(), title.c_str());
    return {};
  }

  Status set_min_size(const std::string& label, Size s) override {
    LAV_TRY(w, find(label));
    // The minimum is asked of the view, the window's only child, so the window cannot shrink below
    // it.
    gtk_widget_set_size_request(GTK_WIDGET(w->view()), s.width, s.height);
    return {};
  }

  Status set_size(const std::string& label, Size s) override {
    LAV_TRY(w, find(label));
    // GTK holds a resize to the size request, so a size below the one given to set_min_size ends
    // at that minimum.
    gtk_window_resize(w->window(), s.width, s.height);
    return {};
  }

  Result<double> scale_factor(const std::string& label) override {
    LAV_TRY(w, find(label));
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window())));
  }

  // GTK counts in application pixels and its scale factor is a whole number: 1200 by 800 at scale
  // 2 answers 2400 by 1600.
  Result<Size> inner_size_physical(const std::string& label) override {
    LAV_TRY(w, find(label));
    int width = 0, height = 0;
    gtk_window_get_size(w->window(), &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window()));
    return Size{width * scale, height * scale};
  }

  bool disable_browser_accelerator_keys(const std::string& label) override {
    auto w = find(label);
    if (!w) return false;
    // WebKitGTK binds no browser keys of its own; the zoom and the back and
    // forward gestures are what is left, and they stay off.
    WebKitSettings* settings = webkit_web_view_get_settings((*w)->view());
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
    return true;
  }

  void deliver_event(const std::string& name, const std::string& payload_json) override {
    // The call into each page is asynchronous: deliver returns before the page's function runs, so
    // nothing a page does in answer can change the map during this loop.
    for (auto& [label, w] : windows_) w->deliver(name, payload_json);
  }

  void deliver_event_to(const std::string& label, const std::string& name, const std::string& payload_json) override {
    auto it = windows_.find(label);
    // The window may have closed since the event was raised; the event is then dropped without an
    // error.
    if (it != windows_.end()) it->second->deliver(name, payload_json);
  }

  void open_dialog(const std::string& parent, const OpenDialogOptions& o,
                   std::function<void(std::optional<std::string>)> done) override {
    // A label with no open window passes a null parent, here and in the other dialogs.
    gtk::open_dialog(parent_window(parent), o, std::move(done));
  }

  void save_dialog(const std::string& parent, const SaveDialogOptions& o,
                   std::function<void(std::optional<std::string>)> done) override {
    gtk::save_dialog(parent_window(parent), o, std::move(done));
  }

  void ask_dialog(const std::string& parent, const std::string& message, const std::string& title, MessageKind kind,
                  std::function<void(bool)> done) override {
    gtk::ask_dialog(parent_window(parent), message, title, kind, std::move(done));
  }

  void message_box(const std::string& parent, const std::string& message, const std::string& title,
                   MessageKind kind) override {
    gtk::message_box(parent_window(parent), message, title, kind);
  }

  // Blocks until gtk_main_quit, which comes from quit() or from the closing of the window "main".
  int run() override {
    gtk_main();
    return 0;
  }

  void quit() override { gtk_main_quit(); }

 private:
  // Without a handler the page still gets an error envelope at once, so its call does not stay
  // pending.
  void page_message(const PageMessage& m, PageReply reply) override {
    if (on_message_)
      on_message_(m, std::move(reply));
    else
      reply(err_envelope("shell indisponível"));
  }

  void files_dropped(const std::string& label, std::vector<std::string> paths) override {
    if (on_drop_) on_drop_(label, std::move(paths));
  }

  void window_closed(const std::string& label) override {
    auto node = windows_.extract(label);  // the window lives until the end of this call
    // The automation must forget the view before `node` releases it at the end of this call.
    // Comparing the views leaves it alone when some other window closes.
    if (automation_ && node && automation_->main_view() == node.mapped()->view()) automation_->set_main_view(nullptr);
    // Other windows may still be open; they stay in the map until the engine is destroyed.
    if (label == "main") gtk_main_quit();
  }

  // The pointer is borrowed from the map and is good until window_closed takes the window out, so
  // it must not be kept across a return to the main loop.
  Result<Window*> find(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail_text("janela não encontrada: " + label);
    return it->second.get();
  }

  // A missing window is a plain null here, where find() gives an error.
  GtkWindow* parent_window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->window();
  }

  // Declared in the order they are built; they go in the reverse order.
  MainLoopPosts posts_;
  WebContext web_context_;
  ViewSetup views_;
  // Empty unless the setup asks for automation, so each use tests it first.
  std::optional<Automation> automation_;
  PageMessageHandler on_message_;
  FileDropHandler on_drop_;
  // The key equals the window's own label, by which window_closed finds the entry again.
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace

// GTK has to be initialized before the constructor makes its web context. gtk_init_check answers
// false when no display opens, where gtk_init would end the process.
Result<std::unique_ptr<Engine>> make_engine(const EngineSetup& setup) {
  if (!gtk_init_check(nullptr, nullptr))
    return fail_text("não foi possível abrir a tela (nenhum servidor gráfico em DISPLAY ou WAYLAND_DISPLAY)");
  return std::unique_ptr<Engine>(new GtkEngine(setup));
}

}  // namespace lav::shell::gtk
