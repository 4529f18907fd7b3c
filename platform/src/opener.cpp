// Default-application launch through the desktop's opener.
#include "platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lav::platform {

namespace {

std::mutex hook_mutex;
OpenHook& hook_slot() {
  static OpenHook* hook = new OpenHook;
  return *hook;
}

// Starts one program with the path as its last argument; true when it ran.
bool spawn_opener(const char* program, std::initializer_list<const char*> lead, const std::string& path) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const char* a : lead) argv.push_back(const_cast<char*>(a));
  argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's chatter must not reach our own output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Reap it in the background so no zombie is left.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void launch(const std::filesystem::path& path) {
  std::error_code ec;
  // Absolute, so the path can never be read as an option of the opener.
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return;
  const std::string& p = full.native();
  if (spawn_opener("gio", {"open"}, p)) return;
  spawn_opener("xdg-open", {}, p);
}

}  // namespace

void open_with_default_app(const std::filesystem::path& path) {
  OpenHook hook;
  {
    std::lock_guard<std::mutex> l(hook_mutex);
    hook = hook_slot();
  }
  if (hook) {
    hook(path);
    return;
  }
  launch(path);
}

OpenHook set_open_hook(OpenHook hook) {
  std::lock_guard<std::mutex> l(hook_mutex);
  OpenHook old = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return old;
}

}  // namespace lav::platform
