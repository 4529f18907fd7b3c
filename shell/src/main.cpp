#include <cstdio>

int main() {
  std::puts("Lavrato 1.0.0: the backend is built; the window is not part of this build yet.");
  return 0;
}
