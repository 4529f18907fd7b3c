#pragma once
// Sockets for a library that lets the program open them (libcurl): made
// close-on-exec from the start, as every descriptor of the program, so
// that no program started meanwhile inherits one.
namespace lav::platform {

// socket(2) with these arguments; the descriptor, or -1 with the system's
// error number set.
int open_socket(int family, int type, int protocol);

}  // namespace lav::platform
