#pragma once
// What a view of the program lets its page do: only the shell's own pages
// are shown, and only as the page of the view; a link to the web opens in
// the system's browser; nothing opens a window of its own; the context
// menu offers the editing items in editable text and nothing elsewhere.
#include <webkit2/webkit2.h>

namespace lav::shell::gtk {

// Connects the view's policy decisions, its new-window request and its
// context menu.
void apply_view_policy(WebKitWebView* view);

// The page's context menu: in editable text only cut, copy, paste and select
// all, without separators; elsewhere nothing.
// Answers whether anything is left to show.
bool keep_editing_items(WebKitContextMenu* menu, bool editable);

}  // namespace lav::shell::gtk
