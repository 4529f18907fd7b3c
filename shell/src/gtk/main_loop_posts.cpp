#include "gtk/main_loop_posts.hpp"

#include <memory>
#include <utility>

namespace lav::shell::gtk {

struct MainLoopPosts::Posted {
  MainLoopPosts* owner;
  std::function<void()> fn;
  guint source = 0;
};

void MainLoopPosts::drop_waiting() {
  std::unordered_set<guint> waiting;
  {
    std::lock_guard<std::mutex> l(mutex_);
    waiting.swap(waiting_);
  }
  // Removing a source calls its destroy notify, which frees the function.
  for (guint source : waiting) g_source_remove(source);
}

void MainLoopPosts::post(std::function<void()> fn) {
  auto posted = std::make_unique<Posted>(Posted{this, std::move(fn)});
  std::lock_guard<std::mutex> l(mutex_);
  // The source's destroy notify, which takes this lock, cannot end it
  // before its id is noted.
  Posted* p = posted.release();
  p->source = g_idle_add_full(G_PRIORITY_DEFAULT, run, p, destroy);
  waiting_.insert(p->source);
}

gboolean MainLoopPosts::run(gpointer data) {
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void MainLoopPosts::destroy(gpointer data) {
  std::unique_ptr<Posted> p(static_cast<Posted*>(data));
  std::lock_guard<std::mutex> l(p->owner->mutex_);
  p->owner->waiting_.erase(p->source);
}

}  // namespace lav::shell::gtk
