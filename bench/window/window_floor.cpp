// The floor the engine sets: a GTK window with one web view that loads one
// static page from a string, and nothing else. Started with --automation it
// admits the WebDriver driver's session the way the program does, so that
// both are started and measured the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Piso</title></head>"
    "<body><h1>Piso</h1><p>Janela pronta.</p></body></html>";

WebKitWebView* g_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "window_floor");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(context, automation ? TRUE : FALSE);
  if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Piso");
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 790);  // the program's main window
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(g_view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(g_view));
  gtk_main();
  g_object_unref(context);
  return 0;
}
