#pragma once
// Files dropped on a view. WebKit asks for a drag's data as soon as it
// enters the view and again as it moves, but only a drop hands the paths
// on: the drag and its paths are kept here until the drop signal, and a
// drop that came before its data waits for it. WebKit then does its own
// part of the drop (the page's drop event, the drag's end).
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "gtk/owned.hpp"

namespace lav::shell::gtk {

class DropTarget {
 public:
  using HandOver = std::function<void(std::vector<std::string> paths)>;

  // Connects to `view`'s drag signals; `view` outlives the target.
  DropTarget(GtkWidget* view, HandOver hand_over);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Gives up the drag under way, if any.
  void forget();

 private:
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data);
  void follow(GdkDragContext* context);
  void hand_over();

  GtkWidget* view_;
  HandOver hand_over_;
  // `drag` is held while its paths are kept; `dropped` when the drop came
  // before its data.
  ObjectRef<GdkDragContext> drag_;
  std::vector<std::string> paths_;
  bool dropped_ = false;
};

}  // namespace lav::shell::gtk
