#include <cstdio>

#include "app/temp_folders.hpp"

int main() {
  lav::TempFolderSession temp_folders;  // our temporary folders, cleared at start and end
  std::puts("Lavrato 1.0.0: the backend is built; the window is not part of this build yet.");
  return 0;
}
