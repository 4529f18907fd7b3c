// The engine over GTK 3 and WebKitGTK 4.1: one GtkWindow with one web view
// per label, every page served from the custom scheme "lavrato" under its
// policy, the bridge's script in every page and its messages answered
// through the script-message reply.
#include "gtk_engine.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "platform/opener.hpp"
#include "shell/bridge.hpp"

namespace lav::shell::gtk {

bool keep_editing_items(WebKitContextMenu* menu, bool editable) {
  if (!editable) {
    webkit_context_menu_remove_all(menu);
    return false;
  }
  // Separators go too: their action is no action.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) > 0;
}


namespace {

class GtkEngine;

struct WindowEntry {
  GtkEngine* engine = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

std::string page_address(const std::string& page) {
  std::string p = page;
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  return std::string(kPageOrigin) + "/" + p;
}

GtkMessageType message_type(MessageKind k) {
  switch (k) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct PathDialogDone {
  std::function<void(std::optional<std::string>)> done;
};

void on_path_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PathDialogDone> d(static_cast<PathDialogDone*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  g_object_unref(dialog);
  d->done(std::move(path));
}

struct AskDone {
  std::function<void(bool)> done;
};

void on_ask_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<AskDone> d(static_cast<AskDone*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  d->done(response == GTK_RESPONSE_YES);
}

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

class GtkEngine final : public Engine {
 public:
  explicit GtkEngine(const EngineSetup& setup)
      : tables_(*setup.context.tables),
        automation_(setup.automation),
        media_origin_(setup.media_origin),
        page_script_(setup.page_script),
        media_scheme_(setup.media_scheme) {
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), serve_page, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, std::string(kMediaScheme).c_str(), serve_media, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kMediaScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kMediaScheme).c_str());
    // The pages are written in Brazilian Portuguese and show dates as
    // DD/MM/YYYY: the web view's language follows them, not the machine's
    // locale, so its own date fields and messages agree with the pages.
    const gchar* const languages[] = {"pt-BR", nullptr};
    webkit_web_context_set_preferred_languages(context_, languages);
    webkit_web_context_set_automation_allowed(context_, automation_ ? TRUE : FALSE);
    if (automation_) g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    set_program_icon();
  }

  ~GtkEngine() override {
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      g_signal_handlers_disconnect_by_data(w->content, w.get());
      gtk_widget_destroy(w->window);
    }
    windows_.clear();
    g_object_unref(context_);
  }

  // Every window carries the program's icon: the stored icon.png at the
  // large-icon size of the desktop (32 × 32 when it reports none). Without
  // it the windows go without and the failure is logged.
  void set_program_icon() {
    const std::optional<ServedFile> icon = serve_stored_file(tables_, "/icon.png", media_origin_);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    const bool read = loader != nullptr && icon &&
                      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()),
                                              icon->body.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* full = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (full == nullptr) {
      g_warning("the program's icon cannot be loaded: %s", error ? error->message : "icon.png missing");
    } else {
      gint size = 0;
      if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &size, nullptr) || size <= 0) size = 32;
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
      GList* icons = g_list_append(nullptr, full);
      if (scaled) icons = g_list_prepend(icons, scaled);
      gtk_window_set_default_icon_list(icons);
      g_list_free(icons);
      if (scaled) g_object_unref(scaled);
    }
    if (error) g_error_free(error);
    if (loader) {
      if (!read) gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
    }
  }

  void post(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
  }

  void set_page_message_handler(PageMessageHandler handler) override { on_message_ = std::move(handler); }
  void set_file_drop_handler(FileDropHandler handler) override { on_drop_ = std::move(handler); }

  bool has_window(const std::string& label) override { return windows_.count(label) != 0; }

  Status create_window(const WindowOptions& o) override {
    if (has_window(o.label)) return fail_text("já existe uma janela com o rótulo " + o.label);
    auto w = std::make_unique<WindowEntry>();
    w->engine = this;
    w->label = o.label;
    w->content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        w->content, webkit_user_script_new(page_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kMessageChannel, nullptr);
    g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                     G_CALLBACK(on_script_message), w.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, automation_ ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_media(settings, TRUE);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                           "user-content-manager", w->content, "is-controlled-by-automation",
                                           automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(w->content);  // the view holds it

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w.get());
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), o.width, o.height);
    gtk_window_set_resizable(GTK_WINDOW(w->window), o.resizable ? TRUE : FALSE);
    if (o.min_width > 0 || o.min_height > 0) gtk_widget_set_size_request(GTK_WIDGET(w->view), o.min_width, o.min_height);
    if (o.parent) {
      auto parent = windows_.find(*o.parent);
      if (parent != windows_.end()) gtk_window_set_transient_for(GTK_WINDOW(w->window), GTK_WINDOW(parent->second->window));
    }
    if (o.centered)
      gtk_window_set_position(GTK_WINDOW(w->window), o.parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroyed), w.get());
    // A page's window.close() or the driver closing the window: the whole
    // window goes, and its label with it.
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());

    webkit_web_view_load_uri(w->view, page_address(o.page).c_str());
    gtk_widget_show_all(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    if (o.label == "main") main_view_for_automation_ = w->view;
    windows_.emplace(o.label, std::move(w));
    return {};
  }

  Status focus_window(const std::string& label) override {
    LAV_TRY(w, find(label));
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }

  Status set_title(const std::string& label, const std::string& title) override {
    LAV_TRY(w, find(label));
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return {};
  }

  Status set_min_size(const std::string& label, Size s) override {
    LAV_TRY(w, find(label));
    gtk_widget_set_size_request(GTK_WIDGET(w->view), s.width, s.height);
    return {};
  }

  Status set_size(const std::string& label, Size s) override {
    LAV_TRY(w, find(label));
    gtk_window_resize(GTK_WINDOW(w->window), s.width, s.height);
    return {};
  }

  Result<double> scale_factor(const std::string& label) override {
    LAV_TRY(w, find(label));
    return static_cast<double>(gtk_widget_get_scale_factor(w->window));
  }

  Result<Size> inner_size_physical(const std::string& label) override {
    LAV_TRY(w, find(label));
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    const int scale = gtk_widget_get_scale_factor(w->window);
    return Size{width * scale, height * scale};
  }

  bool disable_browser_accelerator_keys(const std::string& label) override {
    auto w = find(label);
    if (!w) return false;
    // WebKitGTK binds no browser keys of its own; the zoom and the back and
    // forward gestures are what is left, and they stay off.
    WebKitSettings* settings = webkit_web_view_get_settings((*w)->view);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
    return true;
  }

  void deliver_event(const std::string& name, const std::string& payload_json) override {
    for (auto& [label, w] : windows_) deliver(*w, name, payload_json);
  }

  void deliver_event_to(const std::string& label, const std::string& name, const std::string& payload_json) override {
    auto it = windows_.find(label);
    if (it != windows_.end()) deliver(*it->second, name, payload_json);
  }

  void open_dialog(const std::string& parent, const OpenDialogOptions& o,
                   std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(
        o.title.c_str(), parent_window(parent),
        o.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    add_filters(GTK_FILE_CHOOSER(d), o.filters);
    g_signal_connect(d, "response", G_CALLBACK(on_path_dialog_response), new PathDialogDone{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  }

  void save_dialog(const std::string& parent, const SaveDialogOptions& o,
                   std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(o.title.c_str(), parent_window(parent),
                                                          GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    if (!o.default_name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), o.default_name.c_str());
    add_filters(GTK_FILE_CHOOSER(d), o.filters);
    g_signal_connect(d, "response", G_CALLBACK(on_path_dialog_response), new PathDialogDone{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  }

  void ask_dialog(const std::string& parent, const std::string& message, const std::string& title, MessageKind kind,
                  std::function<void(bool)> done) override {
    GtkWidget* d = gtk_message_dialog_new(parent_window(parent), GTK_DIALOG_MODAL, message_type(kind),
                                          GTK_BUTTONS_YES_NO, "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    g_signal_connect(d, "response", G_CALLBACK(on_ask_response), new AskDone{std::move(done)});
    gtk_widget_show(d);
  }

  void message_box(const std::string& parent, const std::string& message, const std::string& title,
                   MessageKind kind) override {
    GtkWidget* d = gtk_message_dialog_new(parent_window(parent), GTK_DIALOG_DESTROY_WITH_PARENT, message_type(kind),
                                          GTK_BUTTONS_OK, "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
  }

  int run() override {
    gtk_main();
    return 0;
  }

  void quit() override { gtk_main_quit(); }

 private:
  Result<WindowEntry*> find(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail_text("janela não encontrada: " + label);
    return it->second.get();
  }

  GtkWindow* parent_window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
  }

  static void deliver(WindowEntry& w, const std::string& name, const std::string& payload_json) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "nome", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "carga", g_variant_new_string(payload_json.c_str()));
    const std::string body = std::string("if (typeof window.") + kDeliverFunction + " === 'function') window." +
                             kDeliverFunction + "(nome, carga);";
    webkit_web_view_call_async_javascript_function(w.view, body.c_str(), -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  // The stored pages, each answer under its policy.
  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_stored_file(self->tables_, path ? path : "", self->media_origin_);
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "página não encontrada");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize length = served->body.size();
    GBytes* bytes = g_bytes_new(served->body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, std::string(served->content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // The media scheme, for fetches; its answers come from the blocking pool
  // and are finished on the main loop.
  static void serve_media(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    MediaRequest r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    r.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
    }
    g_object_ref(request);
    self->media_scheme_(std::move(r), [self, request](MediaResponse answer) {
      self->post([request, answer = std::move(answer)] {
        const std::string_view body = answer.body();
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [n, v] : answer.headers) {
          if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(response, v.c_str());
          soup_message_headers_append(headers, n.c_str(), v.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(request);
      });
    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    PageMessage m;
    m.window_label = w->label;
    const char* uri = webkit_web_view_get_uri(w->view);
    m.page_address = uri ? uri : "";
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      m.text = text;
      g_free(text);
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    auto answer = [reply, js](std::string envelope) {
      JSCValue* v = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (w->engine->on_message_)
      w->engine->on_message_(m, std::move(answer));
    else
      answer(err_envelope("shell indisponível"));
    return TRUE;
  }

  // Only the shell's own pages are shown; a link to the web opens in the
  // system's browser, and nothing opens a window of its own.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    const std::string address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_shell_page(address)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action))
      platform::open_address_with_default_app(address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) {
    return keep_editing_items(menu, webkit_hit_test_result_context_is_editable(hit)) ? FALSE : TRUE;
  }

  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                                    gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
    if (!paths.empty() && w->engine->on_drop_) w->engine->on_drop_(w->label, std::move(paths));
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<WindowEntry*>(data)->window);
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<WindowEntry*>(data);
    GtkEngine* self = w->engine;
    const std::string label = w->label;
    if (self->main_view_for_automation_ == w->view) self->main_view_for_automation_ = nullptr;
    auto node = self->windows_.extract(label);  // `w` lives until the end of this call
    if (label == "main") gtk_main_quit();
  }

  // The driver's session: its browsing context is the main window.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Lavrato");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkEngine*>(data)->main_view_for_automation_;
  }

  const AssetTables& tables_;
  bool automation_;
  std::string media_origin_;
  std::string page_script_;
  std::function<void(MediaRequest, MediaResponder)> media_scheme_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  WebKitWebView* main_view_for_automation_ = nullptr;
  PageMessageHandler on_message_;
  FileDropHandler on_drop_;
};

}  // namespace

Result<std::unique_ptr<Engine>> make_engine(const EngineSetup& setup) {
  if (!gtk_init_check(nullptr, nullptr))
    return fail_text("não foi possível abrir a tela (nenhum servidor gráfico em DISPLAY ou WAYLAND_DISPLAY)");
  return std::unique_ptr<Engine>(new GtkEngine(setup));
}

}  // namespace lav::shell::gtk
