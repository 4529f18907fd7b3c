// A stand-in for a CPU-only build of the program: it records how it was
// started (its arguments, working folder and environment) in the file
// "started.txt" beside itself and ends. Each text ends with a zero byte;
// the arguments come first, after their count.
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/environment.hpp"
#include "platform/files.hpp"

extern char** environ;

int main(int argc, char** argv) {
  std::string record = std::to_string(argc);
  record.push_back('\0');
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record.push_back('\0');
  }
  char cwd[PATH_MAX] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) return 2;
  record += cwd;
  record.push_back('\0');
  for (char** e = environ; *e != nullptr; ++e) {
    record += *e;
    record.push_back('\0');
  }
  const auto dir = lav::platform::program_dir();
  if (!dir) return 2;
  // Whole or not at all: the test waits for the file to appear.
  return lav::write_file_atomic(*dir / "started.txt", record) ? 0 : 2;
}
