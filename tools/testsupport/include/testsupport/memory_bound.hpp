#pragma once
// Work run under a bound on memory: in a forked child whose address space
// may grow only so far (RLIMIT_AS), so that an allocation past the bound
// fails there, as it would on a machine without that memory, instead of
// taking the machine's memory from the other tests.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "testsupport/sanitizers.hpp"

namespace lav::testsupport {

// Whether a bound can be set here: AddressSanitizer reserves address space
// far beyond any bound for its shadow memory, so its builds cannot.
inline constexpr bool kMemoryBoundAvailable = !kUnderAddressSanitizer;

// Runs `work` in a child process whose address space may grow by `bytes`
// beyond what it holds when it starts (the child starts with no other
// thread than its own). Answers work's result (the child's exit status),
// or -1 when the child died (an abort, an uncaught exception, a signal).
inline int run_within_memory(std::size_t bytes, const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    struct rlimit bound {now + bytes, now + bytes};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(126);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace lav::testsupport
