#pragma once
// Another local user for the tests that need one: when the tests run as
// root, a child process becomes a throwaway user of its own (a user and a
// group number that no account holds) and does the work; otherwise the
// test has no second user and skips itself.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace lav::testsupport {

// Whether another user can be had here.
inline bool can_be_another_user() { return ::geteuid() == 0; }

// A user number that no account holds (and its group number alike).
inline uid_t throwaway_user_id() {
  for (uid_t id = 61000 + static_cast<uid_t>(::getpid() % 1000);; ++id)
    if (::getpwuid(id) == nullptr && ::getgrgid(static_cast<gid_t>(id)) == nullptr) return id;
}

// Runs `work` in a child process as the throwaway user and answers its
// result (its exit status: 0 for success); none when the child could not
// become that user.
inline std::optional<int> run_as_another_user(const std::function<int()>& work) {
  const uid_t id = throwaway_user_id();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(id)) != 0 || ::setuid(id) != 0) ::_exit(125);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 125) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace lav::testsupport
