#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/runtime.hpp"

namespace {

using namespace std::chrono_literals;

// A thread's own state that takes a while to go when its thread ends, as the
// per-thread state of OpenSSL or a GPU library does.
std::atomic<int> g_ended{0};
struct SlowToEnd {
  void touch() {}
  ~SlowToEnd() {
    std::this_thread::sleep_for(150ms);
    g_ended.fetch_add(1);
  }
};
thread_local SlowToEnd t_state;

}  // namespace

// Whoever waits for the runtime's threads (the end of the program above
// all) goes on only when they have ended, their thread-local state freed.
TEST(Runtime, WaitingForThreadsWaitsUntilTheyHaveEnded) {
  g_ended = 0;
  lav::QueueExecutor main_thread;
  {
    lav::Runtime runtime(main_thread);
    for (int i = 0; i < 3; ++i) runtime.background.start([] { t_state.touch(); });
    runtime.background.wait_idle();
    EXPECT_EQ(g_ended.load(), 3);

    auto done = runtime.blocking.run([] { t_state.touch(); });
    done.get();
  }  // the blocking pool's thread is let go here
  EXPECT_EQ(g_ended.load(), 4);
}
