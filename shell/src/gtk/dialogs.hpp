#pragma once
// The native dialogs of the pages: file, folder and save choosers and
// yes-or-no questions, each answering later on the main loop, and message
// boxes that return at once. `parent` may be null.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/engine.hpp"

namespace lav::shell::gtk {

void open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                 std::function<void(std::optional<std::string>)> done);
void save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                 std::function<void(std::optional<std::string>)> done);
void ask_dialog(GtkWindow* parent, const std::string& message, const std::string& title, MessageKind kind,
                std::function<void(bool)> done);
void message_box(GtkWindow* parent, const std::string& message, const std::string& title, MessageKind kind);

}  // namespace lav::shell::gtk
