// Threads with a chosen stack size through POSIX threads.
#include "platform/thread.hpp"

#include <pthread.h>

namespace lav::platform {

namespace {

void* run_function(void* data) {
  (*static_cast<const std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

// Blocks until fn has finished, which is why fn can be passed by address without a copy. False
// means that fn never ran.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // A size the system refuses, such as one below its minimum, stops here before any thread exists.
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, run_function, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace lav::platform
