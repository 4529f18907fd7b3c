// The page's context menu keeps only the editing items, and only in
// editable text.
#include <gtest/gtest.h>

#include <vector>

#include "gtk/view_policy.hpp"

namespace lav::shell::gtk {
namespace {

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
    out.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(i->data)));
  return out;
}

// What the web view offers on a page: navigation, inspection and, in a
// text box, the editing items, with separators between the groups.
WebKitContextMenu* offered_menu() {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction a :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
    webkit_context_menu_append(menu, a == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(a));
  }
  return menu;
}

TEST(ContextMenu, OnlyEditingItemsInEditableTextAndNothingElsewhere) {
  WebKitContextMenu* editable = offered_menu();
  EXPECT_TRUE(keep_editing_items(editable, true));
  EXPECT_EQ(actions_of(editable),
            (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                  WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                                  WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  g_object_unref(editable);

  WebKitContextMenu* page = offered_menu();
  EXPECT_FALSE(keep_editing_items(page, false));
  EXPECT_EQ(webkit_context_menu_get_n_items(page), 0u);
  g_object_unref(page);
}

}  // namespace
}  // namespace lav::shell::gtk
