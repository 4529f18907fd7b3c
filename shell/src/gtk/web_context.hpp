#pragma once
// The web context every view of the program shares: the stored pages
// under "lavrato://app/", each answer under its policy, and the media
// scheme "lavrato-audio" for fetches, both registered as secure; the views'
// language; the automation allowed only when the program was started for
// it.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "gtk/main_loop_posts.hpp"
#include "gtk/owned.hpp"
#include "shell/application.hpp"

namespace lav::shell::gtk {

class WebContext {
 public:
  // The media scheme's answers come from other threads and are finished
  // on the main loop through `posts`.
  WebContext(const EngineSetup& setup, MainLoopPosts& posts);
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_.get(); }

 private:
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
  static void serve_media(WebKitURISchemeRequest* request, gpointer data);

  const AssetTables& tables_;
  std::string media_origin_;
  std::function<void(MediaRequest, MediaResponder)> media_scheme_;
  MainLoopPosts& posts_;
  ObjectRef<WebKitWebContext> context_;
};

// A stored page's address under the shell's origin ("index.html" ->
// "lavrato://app/index.html").
std::string page_address(const std::string& page);

}  // namespace lav::shell::gtk
