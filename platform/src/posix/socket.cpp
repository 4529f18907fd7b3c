/*
 * Opens sockets already marked close-on-exec, leaving no gap before a concurrent exec.
 */
#include "platform/socket.hpp"

#include <sys/socket.h>

namespace lav::platform {

int open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

}  // namespace lav::platform
