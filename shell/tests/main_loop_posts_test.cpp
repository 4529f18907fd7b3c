// Functions posted to the main loop run there, once each and in order,
// whichever thread posted them, and are destroyed whether they ran or not.
#include "gtk/main_loop_posts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace lav::shell::gtk {
namespace {

TEST(MainLoopPosts, RunOnceInOrderFromAnyThreadAndAreDestroyedAfterwards) {
  MainLoopPosts posts;
  auto held = std::make_shared<int>(0);
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) posts.post([i, held, &ran] { ran.push_back(i); });
  std::thread([&] { posts.post([held, &ran] { ran.push_back(3); }); }).join();
  EXPECT_TRUE(ran.empty());  // later, never within `post`
  while (ran.size() < 4) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(held.use_count(), 1);
}

TEST(MainLoopPosts, WhatIsPostedAfterTheLoopEndedIsDestroyedUnrunWithThePoster) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    MainLoopPosts posts;
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    posts.post([&] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    posts.post([held, &ran] { ran = true; });
    std::thread([&] { posts.post([held, &ran] { ran = true; }); }).join();
    EXPECT_EQ(held.use_count(), 3);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
  // Nothing of theirs is left on the loop to run later.
  EXPECT_FALSE(g_main_context_pending(nullptr));
}

}  // namespace
}  // namespace lav::shell::gtk
