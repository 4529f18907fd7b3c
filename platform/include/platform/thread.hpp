#pragma once
// Threads with a stack of a chosen size, for work that needs more than the
// system's default.
#include <cstddef>
#include <functional>

namespace lav::platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it
// to end. False, without running `fn`, when the thread cannot be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace lav::platform
