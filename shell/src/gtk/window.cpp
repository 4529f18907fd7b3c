/*
 * Builds a top-level window around one web view and carries traffic both ways: the page's script
 * messages go to the WindowHost with a reply function, and deliver() calls a function in the page
 * with the engine's events. The widget's destroy signal is what reports a closed window to the
 * host, which may destroy the Window object during that call. The program's default icon is loaded
 * here as well.
 */
#include "gtk/window.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "gtk/view_policy.hpp"
#include "gtk/web_context.hpp"
#include "shell/bridge.hpp"

namespace lav::shell::gtk {

namespace {

using ReplyRef = Owned<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;

// A page message's answer: held until it is given, then let go at once,
// on the main thread, whoever keeps a copy of the reply function.
struct PendingAnswer {
  // Empty once the answer has been given, which is how a second call is recognized.
  ReplyRef reply;
  ObjectRef<JSCContext> js;
};

// The script runs at document start, before the page's own scripts, and in the top frame only. The
// manager keeps its own reference to it, so the local one can go.
ObjectRef<WebKitUserContentManager> page_content(const std::string& page_script) {
  auto content = ObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageChannel, nullptr);
  return content;
}

ObjectRef<WebKitWebView> page_view(const ViewSetup& setup, WebKitUserContentManager* content) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, setup.automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_media(settings, TRUE);
  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties.
  gpointer view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context, "settings", settings,
                               "user-content-manager", content, "is-controlled-by-automation",
                               setup.automation ? TRUE : FALSE, nullptr);
  // A new widget's reference is floating; sinking it makes it a real one that adopt() can take
  // over.
  return ObjectRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
}

}  // namespace

// The view needs the content manager, and the drops and the watch need the view, so the members
// must be built in that order. GTK owns a top-level window's first reference, so window_ shares
// one of its own and its pointer stays valid after the widget is destroyed.
Window::Window(WindowHost& host, const ViewSetup& setup, const WindowOptions& o, GtkWindow* parent)
    : host_(host),
      label_(o.label),
      content_(page_content(setup.page_script)),
      view_(page_view(setup, content_.get())),
      window_(ObjectRef<GtkWidget>::share(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      drops_(GTK_WIDGET(view_.get()),
             [this](std::vector<std::string> paths) { host_.files_dropped(label_, std::move(paths)); }),
      web_process_(view_.get(), label_, [this] { drops_.forget(); }) {
  g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(on_script_message), this);
  apply_view_policy(view_.get());

  GtkWindow* window = this->window();
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_default_size(window, o.width, o.height);
  gtk_window_set_resizable(window, o.resizable ? TRUE : FALSE);
  // With neither minimum given no request is made; with only one, the other side is passed as it
  // stands, such as 400 by 0.
  if (o.min_width > 0 || o.min_height > 0) gtk_widget_set_size_request(GTK_WIDGET(view()), o.min_width, o.min_height);
  if (parent) gtk_window_set_transient_for(window, parent);
  if (o.centered) gtk_window_set_position(window, o.parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view()));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  // A page's window.close() or the driver closing the window: the whole
  // window goes, and its label with it.
  g_signal_connect(view(), "close", G_CALLBACK(on_view_close), this);

  // Loading starts after the message handler and the view policy are connected, so the first page
  // already comes under both.
  webkit_web_view_load_uri(view(), page_address(o.page).c_str());
  gtk_widget_show_all(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view()));
}

// The handlers go first: gtk_widget_destroy emits "destroy", which would otherwise call on_destroy
// and the host from inside this destructor. When the end began with that signal, destroyed_ is
// already set and the widget is not destroyed a second time.
Window::~Window() {
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void Window::deliver(const std::string& name, const std::string& payload_json) {
  // Name and payload travel as named arguments and not as part of the script's source, so quotes
  // or line breaks in them need no escaping. g_variant_new_string takes only valid UTF-8.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "nome", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "carga", g_variant_new_string(payload_json.c_str()));
  // A page that has not defined the function yet skips the event without an error; with no
  // callback passed, the outcome is not reported either.
  const std::string body = std::string("if (typeof window.") + kDeliverFunction + " === 'function') window." +
                           kDeliverFunction + "(nome, carga);";
  webkit_web_view_call_async_javascript_function(view(), body.c_str(), -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

gboolean Window::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<Window*>(data);
  PageMessage m;
  m.window_label = self->label_;
  // The address comes from the view and not from the message, so a page cannot state another one.
  const char* uri = webkit_web_view_get_uri(self->view());
  m.page_address = uri ? uri : "";
  // A message that is not a string still goes to the host, with m.text left as it was, so the page
  // gets its answer.
  if (jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    m.text = text;
  }
  // Copies of the reply function share this one state, so an answer through any copy counts for
  // all. It captures nothing of the Window and can be called after the window has closed.
  auto pending = std::make_shared<PendingAnswer>(
      PendingAnswer{ReplyRef::share(reply), ObjectRef<JSCContext>::share(jsc_value_get_context(value))});
  self->host_.page_message(m, [pending](std::string envelope) {
    if (!pending->reply) return;
    g_autoptr(JSCValue) v = jsc_value_new_string(pending->js.get(), envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply.get(), v);
    pending->reply.reset();
    pending->js.reset();
  });
  // TRUE tells WebKit the reply is taken care of, even when it comes later through the reference
  // held above.
  return TRUE;
}

void Window::on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Window*>(data)->window_.get()); }

void Window::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  // Set before the host is told, because the host may destroy this object during the call and the
  // destructor reads the flag.
  self->destroyed_ = true;
  // A copy, since the host receives a reference and label_ would go with `self`.
  const std::string label = self->label_;
  self->host_.window_closed(label);  // may end `self`
}

// A missing or unreadable icon is only logged, and the program goes on without a default icon.
void set_program_icon(const AssetTables& tables, const std::string& media_origin) {
  const std::optional<ServedFile> icon = serve_stored_file(tables, "/icon.png", media_origin);
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  g_autoptr(GError) error = nullptr;
  // Closing belongs to the test: a file that ends too early may pass the write and fail only at
  // the close.
  const bool read = loader != nullptr && icon &&
                    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()),
                                            icon->body.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  // A loader is closed before it goes, also when it failed.
  if (loader && !read) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* full = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // the loader's
  if (full == nullptr) {
    g_warning("the program's icon cannot be loaded: %s", error ? error->message : "icon.png missing");
    return;
  }
  gint size = 0;
  // Falls back to 32 pixels when GTK does not give a usable size.
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &size, nullptr) || size <= 0) size = 32;
  g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
  // The list frees only its own cells. GTK takes its own references to the images, so the loader
  // and the scaled copy may go at the end of the scope.
  g_autoptr(GList) icons = g_list_append(nullptr, full);
  if (scaled) icons = g_list_prepend(icons, scaled);
  gtk_window_set_default_icon_list(icons);
}

}  // namespace lav::shell::gtk
