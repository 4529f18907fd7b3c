// Detached programs through posix_spawn.
#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace lav::platform {

namespace {

// Our environment with the overrides in place, as "NAME=value" texts.
std::vector<std::string> merged_environment(const EnvironmentOverrides& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : extra) replaced = replaced || n == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [n, v] : extra) out.push_back(n + "=" + v);
  return out;
}

}  // namespace

namespace {

// The limit on open files the process started with, once it was raised.
std::mutex limit_mutex;
std::optional<struct rlimit> original_file_limit;

std::optional<struct rlimit> limit_for_started_programs() {
  std::lock_guard<std::mutex> l(limit_mutex);
  return original_file_limit;
}

enum class Streams { ClosedOff, Inherited };

// Spawns argv[0] (looked up on the search path when `search` is set) with
// the environment and the overrides; reaps it in the background.
bool spawn(const std::vector<std::string>& args, const EnvironmentOverrides& extra_environment, Streams streams,
           bool search) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  char** env = environ;
  if (!extra_environment.empty()) {
    env_texts = merged_environment(extra_environment);
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (streams == Streams::ClosedOff) {
    // The program's chatter must not reach our own output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  }
  // Nothing of ours but the standard streams: a descriptor a library opened
  // without close-on-exec stays ours as well.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                        : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // The program gets the limit on open files we were started with; it may
  // still be starting, and a limit lowered under what it holds only refuses
  // new opens.
  if (auto limit = limit_for_started_programs()) (void)::prlimit(pid, RLIMIT_NOFILE, &*limit, nullptr);
  // Reap it in the background so no zombie is left.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

bool start_detached(const std::vector<std::string>& args, const EnvironmentOverrides& extra_environment) {
  return spawn(args, extra_environment, Streams::ClosedOff, true);
}

bool start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const EnvironmentOverrides& extra_environment) {
  if (program.empty()) return false;
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program.native());
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv, extra_environment, Streams::Inherited, false);
}

std::uint64_t raise_open_file_limit() {
  std::lock_guard<std::mutex> l(limit_mutex);
  struct rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
  if (now.rlim_cur < now.rlim_max) {
    struct rlimit raised = now;
    raised.rlim_cur = now.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      if (!original_file_limit) original_file_limit = now;
      now = raised;
    }
  }
  return static_cast<std::uint64_t>(now.rlim_cur);
}

}  // namespace lav::platform
