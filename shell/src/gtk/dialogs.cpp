/*
 * Builds GTK dialogs and turns their response signals into calls of `done`. Each function shows
 * its dialog and returns without waiting; what the answer needs is kept in a small heap record
 * that travels as the signal's data and is freed by the response handler. Choosers answer with a
 * path or nothing, questions with true or false, and message boxes report nothing back.
 */
#include "gtk/dialogs.hpp"

#include <memory>
#include <utility>

#include "gtk/owned.hpp"

namespace lav::shell::gtk {

namespace {

// Info leaves the switch, so it shares the final return with any value outside the enumerators.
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
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without their dot: "mp3" becomes the pattern "*.mp3".
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// A native chooser is no toplevel that GTK keeps: its reference is held
// here until it answers.
struct PathDialog {
  ObjectRef<GtkFileChooserNative> dialog;
  std::function<void(std::optional<std::string>)> done;
};

void on_path_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes the record back from the signal, so it is freed on every way out; a second response
  // would find it gone.
  std::unique_ptr<PathDialog> d(static_cast<PathDialog*>(data));
  std::optional<std::string> path;
  // Cancelling, closing, or a choice with no local file name leaves `path` empty, and `done` is
  // still called.
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (file) path = file;
  }
  // The chooser is let go before `done` runs, so the callback may open another dialog.
  d->dialog.reset();
  d->done(std::move(path));
}

void show_path_dialog(GtkFileChooserNative* chooser, std::function<void(std::optional<std::string>)> done) {
  // `adopt` takes over the reference that the chooser was created with, so the callers do not
  // release it.
  auto* d = new PathDialog{ObjectRef<GtkFileChooserNative>::adopt(chooser), std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_path_dialog_response), d);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

struct AskDone {
  std::function<void(bool)> done;
};

void on_ask_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<AskDone> d(static_cast<AskDone*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Only the Yes button gives true; No and closing the window both give false.
  d->done(response == GTK_RESPONSE_YES);
}

}  // namespace

void open_dialog(GtkWindow* parent, const OpenDialogOptions& o, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* d = gtk_file_chooser_native_new(
      o.title.c_str(), parent, o.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  add_filters(GTK_FILE_CHOOSER(d), o.filters);
  show_path_dialog(d, std::move(done));
}

void save_dialog(GtkWindow* parent, const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* d =
      gtk_file_chooser_native_new(o.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  // GTK itself asks before an existing file is chosen, so `done` gets a path the user has
  // confirmed.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  if (!o.default_name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), o.default_name.c_str());
  add_filters(GTK_FILE_CHOOSER(d), o.filters);
  show_path_dialog(d, std::move(done));
}

void ask_dialog(GtkWindow* parent, const std::string& message, const std::string& title, MessageKind kind,
                std::function<void(bool)> done) {
  // The message is passed through "%s" so that a percent sign in it is shown as text and not read
  // as a format.
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(kind), GTK_BUTTONS_YES_NO, "%s",
                                        message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  g_signal_connect(d, "response", G_CALLBACK(on_ask_response), new AskDone{std::move(done)});
  gtk_widget_show(d);
}

void message_box(GtkWindow* parent, const std::string& message, const std::string& title, MessageKind kind) {
  // Not modal, unlike a question: the parent stays usable, and the box goes when the parent is
  // destroyed.
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(kind), GTK_BUTTONS_OK,
                                        "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(d);
}

}  // namespace lav::shell::gtk
