#pragma once
// Functions posted from any thread to run later on the main loop (GLib's
// default context), each as an idle source of its own. A posted function
// is destroyed on the main thread: after it ran, or, when it never runs
// because the loop has ended, when its poster goes.
#include <glib.h>

#include <functional>
#include <mutex>
#include <unordered_set>

namespace lav::shell::gtk {

class MainLoopPosts {
 public:
  MainLoopPosts() = default;
  MainLoopPosts(const MainLoopPosts&) = delete;
  MainLoopPosts& operator=(const MainLoopPosts&) = delete;
  ~MainLoopPosts() { drop_waiting(); }

  void post(std::function<void()> fn);
  // On the main thread: the functions still waiting are destroyed unrun.
  void drop_waiting();

 private:
  struct Posted;
  static gboolean run(gpointer data);
  static void destroy(gpointer data);

  std::mutex mutex_;
  std::unordered_set<guint> waiting_;  // the idle sources not yet gone
};

}  // namespace lav::shell::gtk
