/*
 * Holds one process-wide override pointer that scopes swap in and put back, so they must end in
 * reverse order.
 */
#include "platform/file_system.hpp"

#include <atomic>

namespace lav::platform {

namespace {
// Null selects the system's own.
std::atomic<FileSystem*> g_current{nullptr};
}  // namespace

FileSystem& file_system() {
  FileSystem* fs = g_current.load(std::memory_order_acquire);
  return fs ? *fs : system_file_system();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(g_current.exchange(&fs)) {}

ScopedFileSystem::~ScopedFileSystem() { g_current.store(previous_); }

}  // namespace lav::platform
