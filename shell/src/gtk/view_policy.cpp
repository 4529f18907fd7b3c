/*
 * Three signal handlers without state of their own decide what a page may load, open or offer in
 * its menu, and apply_view_policy connects them to a view. A navigation is judged by its address
 * first and by its response later, and the menu handler leaves the choice of items to
 * keep_editing_items.
 */
#include "gtk/view_policy.hpp"

#include <string>

#include "platform/opener.hpp"
#include "shell/bridge.hpp"

namespace lav::shell::gtk {

namespace {

// The pages use no frames, so a frame of a shell page is refused (it would
// reach the bridge in the page's name).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The two remaining types, a navigation and a new-window request, both carry a navigation
  // decision, so the cast holds only after responses are dealt with.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  const std::string address = uri ? uri : "";
  // A frame's navigation to a shell page passes here too; it is stopped at its response, above.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_shell_page(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Both tests are needed: a script that sets the location is no clicked link, and a click made by
  // script has no user gesture.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action))
    platform::open_address_with_default_app(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // FALSE lets WebKit show the menu, TRUE suppresses it.
  return keep_editing_items(menu, webkit_hit_test_result_context_is_editable(hit)) ? FALSE : TRUE;
}

}  // namespace

void apply_view_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

bool keep_editing_items(WebKitContextMenu* menu, bool editable) {
  if (!editable) {
    webkit_context_menu_remove_all(menu);
    return false;
  }
  // Separators go too: their action is no action.
  g_autoptr(GList) items = g_list_copy(webkit_context_menu_get_items(menu));
  // The walk goes over a copy of the list because each removal changes the menu's own: Cut, Copy,
  // separator, Reload leaves Cut and Copy.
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
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace lav::shell::gtk
