/*
 * Joins two drag signals that may come in either order into one call of `hand_over_`. Data
 * arriving first is stored until the drop; a drop arriving first sets a flag that makes the next
 * data go out at once. Both handlers call `follow`, which discards what was kept for another drag.
 */
#include "gtk/drop_target.hpp"

#include <utility>

namespace lav::shell::gtk {

DropTarget::DropTarget(GtkWidget* view, HandOver hand_over) : view_(view), hand_over_(std::move(hand_over)) {
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

DropTarget::~DropTarget() { g_signal_handlers_disconnect_by_data(view_, this); }

void DropTarget::forget() {
  drag_.reset();
  paths_.clear();
  dropped_ = false;
}

void DropTarget::follow(GdkDragContext* context) {
  // Comparing pointers is enough: the held reference keeps the address from being reused by a new
  // drag.
  if (drag_ == context) return;
  forget();
  drag_ = ObjectRef<GdkDragContext>::share(context);
}

// The paths are only kept here, for the drop.
void DropTarget::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                       guint, guint, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    // An address that names no local file gives null and is left out.
    g_autofree gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) paths.emplace_back(file);
  }
  // Must come before the paths are stored, since a change of drag clears them.
  self->follow(context);
  self->paths_ = std::move(paths);
  if (self->dropped_) self->hand_over();
}

// The drop: the paths of this drag go to the page once.
gboolean DropTarget::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  self->follow(context);
  self->dropped_ = true;
  if (!self->paths_.empty()) self->hand_over();
  return FALSE;
}

void DropTarget::hand_over() {
  // The paths are moved out first because `forget` clears them, and the state is reset before the
  // callback runs.
  std::vector<std::string> paths = std::move(paths_);
  forget();
  if (!paths.empty() && hand_over_) hand_over_(std::move(paths));
}

}  // namespace lav::shell::gtk
